#pragma once
// Helpers of the HTTP tests: a body's bytes, and a server of the library
// that lives as long as its test, started on a free loopback port.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "aKorvane2/vqnHTTPServer.h"
#include "aKorvane2/vqnTypedData.h"
#include "fw_support.h"

// The bytes a body holds.
inline std::string fwBodyText(const vqnTypedData& d) {
  void* data = nullptr;
  unsigned long size = 0;
  d.getData(&data, &size);
  return std::string(static_cast<const char*>(data), size);
}

class FwHTTPServerTest : public FwLib {
 protected:
  // Takes the server and waits until it listens (or failed).
  void startServer(vqnHTTPServer* s) {
    server.reset(s);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server->port() && !server->failed() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_NE(0, server->port());
  }
  void TearDown() override {
    server.reset();
    FwLib::TearDown();
  }
  std::unique_ptr<vqnHTTPServer> server;
};
