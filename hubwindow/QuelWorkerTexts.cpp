/*
 * Turns raw hub readings into the strings and numbers the worker sends to the window, keeping no
 * state between calls. Port words are tested bit by bit against masks, temperatures pass through
 * one shared formatter, and event records are walked in fixed steps of bytes. The names text is
 * the one result that goes back to the hub, so its keys must stay in step with what
 * QuelWorker::parseStoredNameData accepts.
 */
#include "QuelWorkerTexts.h"

#include <algorithm>

#include "QuelWorker.h"

namespace hubtext {
namespace {

constexpr uint32_t kHighSpeed = 0x800;
constexpr uint32_t kSuperSpeed = 0x1000;
constexpr uint32_t kPortErrorBit = 0x80000;
constexpr uint32_t kAttached = 0x800000;
constexpr uint32_t kCCLine = 0x1000000;

const char* const kEventNames[] = {"no event",          "brownout reset",        "watchdog reset",
                                   "external reset",    "hard reset",            "store version changed",
                                   "firmware update",   "system param saved",    "boot",
                                   "unknown event"};
// Index of "unknown event", the last entry of kEventNames; it must move with the table, because
// eventLog clamps codes to it before indexing.
constexpr uint8_t kLastEvent = 9;
constexpr size_t kRecordSize = 5;

// Degrees Celsius with one decimal; the degree sign is U+02DA.
QString degrees(int32_t microDegrees) {
  return QString::number(microDegrees / 1000000.0, 'f', 1) + QChar(0x02DA) + "C";
}

}  // namespace

QString portState(uint32_t word) {
  QString text(" ");
  if (word & kAttached) text += "ATT ";
  if (word & kCCLine) text += "CC ";
  if (word & kPortErrorBit) text += "ERR ";
  return text;
}

int8_t portSpeed(uint32_t word) {
  if (!(word & kAttached)) return -1;
  // Tested before high speed, so a word with both speed bits, such as 0x801800, gives 2.
  if (word & kSuperSpeed) return 2;
  return (word & kHighSpeed) ? 1 : 0;
}

QString portError(uint32_t word) {
  static const struct {
    uint32_t mask;
    const char* text;
  } kParts[] = {{0x1, "OVER_ILIM "}, {0x2, "BACK_VOLT "}, {0x4, "OVER_VOLT "}, {0x10, "DISCHARGE_ERR "}};
  QString text;
  for (const auto& p : kParts)
    if (word & p.mask) text += p.text;
  return text;
}

QString temperature(int32_t microDegrees) { return degrees(microDegrees); }

QString temperature(int32_t microDegrees, int32_t maxMicroDegrees) {
  return QString("%1 (max: %2)").arg(degrees(microDegrees), degrees(maxMicroDegrees));
}

QString uptime(uint32_t minutes) { return QString("%1h%2m").arg(minutes / 60).arg(minutes % 60); }

QString upstreamPort(uint8_t state) {
  switch (state) {
    case 0:
      return "Port 0";
    case 1:
      return "Port 1";
    case 2:
      return "None";
    default:
      return "Unknown";
  }
}

QString modelName(uint8_t model) {
  if (model == kLargeHub) return "Ovra8";
  if (model == kSmallHub) return "Ovra4";
  return "Unknown";
}

QString eventLog(const uint8_t* data, size_t count) {
  QString text("\n");
  // An incomplete last record is left out: 12 bytes give records at 0 and 5, and the last 2 bytes
  // are not read.
  for (size_t at = 0; at + kRecordSize <= count; at += kRecordSize) {
    // Least significant byte first; widening each byte before its shift keeps the top one out of a
    // signed int's sign bit.
    const uint32_t time = static_cast<uint32_t>(data[at]) | static_cast<uint32_t>(data[at + 1]) << 8 |
                          static_cast<uint32_t>(data[at + 2]) << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
    const uint8_t code = std::min(data[at + 4], kLastEvent);
    text += QString("%1: time: %2 e: %3\n").arg(at).arg(static_cast<int32_t>(time)).arg(kEventNames[code]);
  }
  return text;
}

QString storedNames(const QString (&names)[9]) {
  QString text("NAMES\n");
  // A port without a name writes no line; getPortNames clears the names before parsing, so a
  // missing line reads back as empty.
  for (int port = 0; port < 8; ++port)
    if (!names[port].isEmpty()) text += QString("18.0.%1=%2\n").arg(port).arg(names[port]);
  if (!names[8].isEmpty()) text += QString("3.0=%1\n").arg(names[8]);
  return text;
}

}  // namespace hubtext
