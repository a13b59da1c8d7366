#include "AppNapSuspender.h"

namespace {
// Stands for the system's activity token: nothing to begin or end on Linux.
const char kActivity[] = "Good reason";
}  // namespace

AppNapSuspender::AppNapSuspender() = default;

AppNapSuspender::~AppNapSuspender() { token = nullptr; }

void AppNapSuspender::suspend() { token = kActivity; }

void AppNapSuspender::resume() { token = nullptr; }
