// Filtered console output of the updater.

#include "Log.h"

#include <stdarg.h>

uint32_t Log::package_bitmask = 0;

const Log::Package Log::PACKAGES[] = {
    {"DEBUG_Updater", DEBUG_Updater},
    {"DEBUG_History", DEBUG_History},
    {"DEBUG_Attributes", DEBUG_Attributes},
    {"DEBUG_BirdFile", DEBUG_BirdFile},
    {"DEBUG_Network", DEBUG_Network_Unused},
    {"DEBUG_ServerComm", DEBUG_ServerComm},
    {"DEBUG_Network", DEBUG_Network},
    {"DEBUG_Network_SR", DEBUG_Network_SR},
    {"DEBUG_Network_FIRM", DEBUG_Network_FIRM},
    {"DEBUG_NXPSerial", DEBUG_NXPSerial},
    {"DEBUG_NXPSerial_E", DEBUG_NXPSerial_E},
    {"DEBUG_NXPSerial_SR", DEBUG_NXPSerial_SR},
    {"DEBUG_APP", DEBUG_APP},
    {"DEBUG_iMXSerial", DEBUG_iMXSerial},
};
const size_t Log::PACKAGE_COUNT = sizeof(PACKAGES) / sizeof(PACKAGES[0]);

void Log::FPrintf(FILE* stream, unsigned bits, const char* format, ...) {
  if ((bits != 0 && (bits & package_bitmask) == 0) || format == nullptr) {
    return;
  }
  char message[MESSAGE_SIZE];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  if (stream != nullptr) {
    fputs(message, stream);
  }
}

void Log::ActivatePackage(unsigned bits) { package_bitmask |= bits; }

void Log::DeactivatePackage(unsigned bits) { package_bitmask &= ~bits; }
