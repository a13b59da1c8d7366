// Option lists of the entity kinds: widths, access and the starting values
// of a device fresh from the factory. Model-specific readings and settings
// are in models.cpp.
#include "sim/entity_kinds.h"

#include <deque>
#include <mutex>
#include <vector>

#include "sim/entity_store.h"

namespace korvsim {
namespace {

// One-letter names keep the option lists below in narrow columns. EntityStore::handle() tests
// these bits: a get needs kRead, and a set needs kCall or kWrite. Otherwise the answer is
// kErrInvalidOption.
constexpr uint8_t R = kRead;
constexpr uint8_t W = kWrite;
constexpr uint8_t RW = kRead | kWrite;
// A call goes with width 0. handle() then reads no value from the request and stores none, but
// still acknowledges it and runs the hook if there is one.
constexpr uint8_t C = kCall;

// Taking the array by reference keeps its length, so N is deduced and the row count follows the
// list when rows are added or removed. kClock, for example, gives a count of 6.
template <size_t N>
EntityKind kind(uint8_t command, const char* name, const OptionSpec (&options)[N]) {
  // Only the pointer to the rows is kept, so the array must live as long as the kind. The lists
  // here are at namespace scope and meet that.
  return {command, name, options, N};
}

// --- Logic behind some options ---

// Enabling or disabling a store slot shows in the slot's state; the value
// sent is the slot number.
void enableSlot(EntityStore& store, uint8_t index, uint32_t slot) {
  // Slot state is read-only to clients, so it is changed through setValue(), which checks the
  // range but not the access bits. Slot 5 of store 0 sets the value under command 0x4D, option
  // 0x03, index 0, subindex 5. A slot above 11 changes nothing. The cast loses nothing because the
  // option is one byte wide.
  store.setValue(cmd::kStore, 0x03, index, 1, static_cast<uint8_t>(slot));
}
// Mirror of enableSlot(): the same slot state goes to 0. Both hooks need the slot count in
// kStore's state row to cover the slots they are sent.
void disableSlot(EntityStore& store, uint8_t index, uint32_t slot) {
  store.setValue(cmd::kStore, 0x03, index, 0, static_cast<uint8_t>(slot));
}

// A started application reports its return value (option 0x02) once it has
// run, after the acknowledgement.
void runApplication(EntityStore& store, uint8_t index, uint32_t) {
  // The report has the layout of a reply to a get of option 0x02: command, option, index, then
  // four value bytes, seven in all. The value written to "execute" plays no part in it.
  Bytes report{cmd::kApp, 0x02, index};
  // The value is whatever option 0x02 holds at this moment, so a return value has to be in the
  // store before the application is started. Zero stands in if the store has no such value.
  appendBigEndian(report, store.value(cmd::kApp, 0x02, index).value_or(0), 4);
  // The hook runs inside handle(), before the acknowledgement is returned, so the report goes to
  // the store instead of being sent from here.
  store.report(std::move(report));
}

// --- Kinds ---

// option, width, access, default, afterSet, subindexes, name
const OptionSpec kApp[] = {
    {0x01, 4, W, 0, runApplication, 0, "execute"},
    {0x02, 4, R, 0, nullptr, 0, "return value"},
};

// Only the channel voltage takes a subindex, so its requests carry one more byte after the index
// than those of the other options. kChannels is a marker that makeEntityTable() replaces with the
// model's number.
const OptionSpec kMux[] = {
    {0x01, 1, RW, 1, nullptr, 0, "enable"},
    {0x02, 1, RW, 0, nullptr, 0, "channel"},
    {0x03, 4, R, 0, nullptr, kChannels, "channel voltage"},
    {0x04, 4, RW, 0, nullptr, 0, "configuration"},
    {0x05, 4, RW, 0, nullptr, 0, "split mode"},
};

// Offset, mode and the char, short and int values are stored independently of each other. The two
// write-only options keep the value sent, but a client's get for them is refused.
const OptionSpec kPointer[] = {
    {0x01, 2, RW, 0, nullptr, 0, "offset"},
    {0x02, 1, RW, 0, nullptr, 0, "mode"},
    {0x03, 1, RW, 0, nullptr, 0, "transfer store"},
    {0x04, 1, RW, 0, nullptr, 0, "char"},
    {0x05, 2, RW, 0, nullptr, 0, "short"},
    {0x06, 4, RW, 0, nullptr, 0, "int"},
    {0x07, 1, W, 0, nullptr, 0, "transfer to store"},
    {0x08, 1, W, 0, nullptr, 0, "transfer from store"},
};

// Position starts at 128, the middle of its one-byte range of 0 to 255.
const OptionSpec kServo[] = {
    {0x01, 1, RW, 0, nullptr, 0, "enable"},
    {0x02, 1, RW, 128, nullptr, 0, "position"},
    {0x03, 1, RW, 0, nullptr, 0, "reverse"},
};

// The two times are separate values that are not compared with each other, so a client may set
// them in either order.
const OptionSpec kSignal[] = {
    {0x01, 1, RW, 0, nullptr, 0, "enable"},
    {0x02, 1, RW, 0, nullptr, 0, "invert"},
    {0x03, 4, RW, 500, nullptr, 0, "T3 time"},
    {0x04, 4, RW, 1000, nullptr, 0, "T2 time"},
};

// In the receiver row the first 3 is the starting value and the second the number of subindexes:
// 0, 1 and 2 are accepted, and 3 is answered with kErrIndexRange.
const OptionSpec kEqualizer[] = {
    {0x01, 1, RW, 3, nullptr, 3, "receiver config"},  // channel: both, mux, common
    {0x02, 1, RW, 2, nullptr, 0, "transmitter config"},
};

// Rows marked kChannels hold one value per channel, while the others hold one per USB block. With
// 8 channels, option 0x08 becomes eight values that each start at 5000000. Numbers left out of the
// list, such as 0x0A, are answered with kErrInvalidOption unless a model adds a row for them.
const OptionSpec kUSB[] = {
    {0x01, 1, W, 0, nullptr, 0, "port enable"},
    {0x02, 1, W, 0, nullptr, 0, "port disable"},
    {0x03, 1, W, 0, nullptr, 0, "data enable"},
    {0x04, 1, W, 0, nullptr, 0, "data disable"},
    {0x05, 1, W, 0, nullptr, 0, "power enable"},
    {0x06, 1, W, 0, nullptr, 0, "power disable"},
    {0x07, 4, R, 0, nullptr, kChannels, "port current"},
    {0x08, 4, R, 5000000, nullptr, kChannels, "port voltage"},
    {0x09, 4, RW, 0, nullptr, 0, "hub mode"},
    {0x0C, 1, W, 0, nullptr, 0, "clear port error status"},
    {0x0E, 1, RW, 0, nullptr, 0, "upstream mode"},
    {0x0F, 1, R, 0, nullptr, 0, "upstream state"},
    {0x10, 4, RW, 0, nullptr, 0, "enumeration delay"},
    {0x11, 4, RW, 2500000, nullptr, kChannels, "port current limit"},
    {0x12, 1, RW, 0, nullptr, 0, "upstream boost mode"},
    {0x13, 1, RW, 0, nullptr, 0, "downstream boost mode"},
    {0x14, 4, RW, 0, nullptr, kChannels, "port mode"},
    {0x15, 1, W, 0, nullptr, 0, "hi-speed data enable"},
    {0x16, 1, W, 0, nullptr, 0, "hi-speed data disable"},
    {0x17, 1, W, 0, nullptr, 0, "superspeed data enable"},
    {0x18, 1, W, 0, nullptr, 0, "superspeed data disable"},
    {0x19, 1, R, 0, nullptr, kChannels, "downstream data speed"},
    {0x1A, 1, RW, 0, nullptr, kChannels, "connect mode"},
    {0x1B, 1, RW, 1, nullptr, kChannels, "CC1 enable"},
    {0x1C, 1, RW, 1, nullptr, kChannels, "CC2 enable"},
    {0x1D, 1, RW, 0, nullptr, kChannels, "SBU enable"},
    {0x1E, 4, R, 0, nullptr, kChannels, "CC1 current"},
    {0x1F, 4, R, 0, nullptr, kChannels, "CC2 current"},
    {0x20, 4, R, 0, nullptr, kChannels, "CC1 voltage"},
    {0x21, 4, R, 0, nullptr, kChannels, "CC2 voltage"},
    {0x22, 4, R, 0, nullptr, kChannels, "port state"},
    {0x23, 4, R, 0, nullptr, kChannels, "port error"},
    {0x24, 1, RW, 0, nullptr, kChannels, "cable flip"},
    {0x25, 4, RW, 0, nullptr, kChannels, "alt mode config"},
};

// The value starts at 0x8000, the middle of its two-byte range, and travels as the bytes 80 00. It
// is stored apart from the voltage, so setting one leaves the other as it was.
const OptionSpec kAnalog[] = {
    {0x01, 1, RW, 0, nullptr, 0, "configuration"},
    {0x02, 2, RW, 0x8000, nullptr, 0, "value"},
    {0x03, 4, RW, 0, nullptr, 0, "voltage"},
    {0x04, 4, RW, 1000, nullptr, 0, "bulk capture sample rate"},
    {0x05, 4, RW, 1000, nullptr, 0, "bulk capture samples"},
    {0x06, 0, C, 0, nullptr, 0, "initiate bulk capture"},
    {0x07, 1, R, 0, nullptr, 0, "bulk capture state"},
    {0x08, 1, RW, 0, nullptr, 0, "range"},
    {0x09, 1, RW, 1, nullptr, 0, "enable"},
};

// "State all" has no subindex but is still addressed with an entity index like the other two, so
// each index holds its own copy.
const OptionSpec kDigital[] = {
    {0x01, 1, RW, 0, nullptr, 0, "configuration"},
    {0x02, 1, RW, 0, nullptr, 0, "state"},
    {0x03, 4, RW, 0, nullptr, 0, "state all"},
};

// The measured readings are read-only to clients, and simulation code changes them through
// setValue(). Setpoints and limits are plain stored values beside them. "Clear faults" is a call,
// so its request ends after the index byte.
const OptionSpec kRail[] = {
    {0x01, 4, RW, 0, nullptr, 0, "voltage"},
    {0x02, 4, R, 0, nullptr, 0, "current"},
    {0x03, 4, RW, 1000000, nullptr, 0, "current limit"},
    {0x04, 4, R, 30000000, nullptr, 0, "temperature"},
    {0x05, 1, RW, 0, nullptr, 0, "enable"},
    {0x07, 1, RW, 0, nullptr, 0, "Kelvin sensing enable"},
    {0x08, 1, R, 0, nullptr, 0, "Kelvin sensing state"},
    {0x09, 1, RW, 0, nullptr, 0, "operational mode"},
    {0x0A, 4, R, 0, nullptr, 0, "operational state"},
    {0x0B, 4, RW, 0, nullptr, 0, "voltage setpoint"},
    {0x0C, 4, RW, 0, nullptr, 0, "current setpoint"},
    {0x0D, 4, RW, 0, nullptr, 0, "voltage min limit"},
    {0x0E, 4, RW, 0, nullptr, 0, "voltage max limit"},
    {0x0F, 4, R, 0, nullptr, 0, "power"},
    {0x10, 4, RW, 0, nullptr, 0, "power setpoint"},
    {0x11, 4, RW, 0, nullptr, 0, "power limit"},
    {0x12, 4, R, 0, nullptr, 0, "resistance"},
    {0x13, 4, RW, 0, nullptr, 0, "resistance setpoint"},
    {0x14, 0, C, 0, nullptr, 0, "clear faults"},
};

// Temperatures in micro-degrees Celsius.
const OptionSpec kTemperature[] = {
    {0x01, 4, R, 30000000, nullptr, 0, "temperature"},
};

// The voltage is read-only and has no link to the enable value.
const OptionSpec kRelay[] = {
    {0x01, 1, RW, 0, nullptr, 0, "enable"},
    {0x02, 4, R, 0, nullptr, 0, "voltage"},
};

// One row is enough for a kind: kind() deduces a count of 1.
const OptionSpec kUART[] = {
    {0x01, 1, RW, 0, nullptr, 0, "enable"},
};

// Power rules are addressed by (role << 6) | rule index, so their options
// take a full byte of subindexes.
const OptionSpec kPowerDelivery[] = {
    {0x01, 4, RW, 0, nullptr, 256, "power rule"},
    {0x02, 1, RW, 0, nullptr, 256, "power rule enable"},
    {0x03, 1, R, 0, nullptr, 256, "number of power rules"},
    {0x05, 4, R, 0, nullptr, 0, "connection state"},
    {0x07, 1, W, 0, nullptr, 0, "partner source power rule request"},
    {0x09, 4, R, 0, nullptr, 4, "analog CC value"},
    {0x0A, 4, RW, 3000000, nullptr, 0, "max port current"},
    {0x0B, 1, RW, 0, nullptr, 0, "current limit behavior"},
    {0x0C, 4, RW, 3000000, nullptr, 0, "current limit latch"},
    {0x0D, 1, W, 0, nullptr, 0, "reset power rule"},
    {0x0E, 4, R, 0, nullptr, 0, "cable voltage"},
    {0x0F, 4, R, 0, nullptr, 0, "cable current"},
    {0x10, 1, R, 0, nullptr, 0, "cable type"},
    {0x11, 1, R, 0, nullptr, 0, "cable orientation"},
    {0x12, 4, RW, 60000, nullptr, 0, "max port power"},
    {0x13, 1, RW, 0, nullptr, 0, "port policy"},
    {0x14, 1, RW, 0, nullptr, 0, "port preferred policy"},
    {0x15, 1, RW, 1, nullptr, 0, "dual role data"},
    {0x16, 1, RW, 1, nullptr, 0, "dual role power"},
    {0x17, 1, RW, 0, nullptr, 0, "unconstrained power"},
    {0x18, 1, RW, 0, nullptr, 0, "suspend possible"},
    {0x19, 1, RW, 1, nullptr, 0, "USB communications possible"},
    {0x1A, 1, RW, 0, nullptr, 0, "unchunked message support"},
    {0x1B, 1, RW, 0, nullptr, 0, "capability mismatch"},
    {0x1C, 1, RW, 0, nullptr, 0, "giveback flag"},
    {0x1D, 1, RW, 0, nullptr, 0, "peak current configuration"},
    {0x1E, 1, RW, 0, nullptr, 0, "fast role swap current"},
    {0x1F, 1, RW, 0, nullptr, 0, "analog CC enable"},
    {0x20, 4, W, 0, nullptr, 0, "send alert"},
    {0x21, 1, RW, 0, nullptr, 0, "authentication enable"},
    {0x22, 1, RW, 0, nullptr, 0, "message capture enable"},
    {0x23, 1, RW, 0, nullptr, 0, "message capture slot"},
    {0x26, 4, R, 0, nullptr, 0, "battery status"},
    {0x27, 2, R, 0, nullptr, 0, "battery capacity"},
    {0x29, 4, R, 0, nullptr, 0, "alert"},
    {0x32, 1, W, 0, nullptr, 0, "power delivery request"},
};

// Each port is an entity with its own index here, so no option takes a channel subindex, unlike
// the per-channel rows of kUSB.
const OptionSpec kPort[] = {
    {0x01, 4, R, 5000000, nullptr, 0, "VBUS voltage"},
    {0x02, 4, R, 0, nullptr, 0, "VBUS current"},
    {0x03, 4, R, 0, nullptr, 0, "VCONN voltage"},
    {0x04, 4, R, 0, nullptr, 0, "VCONN current"},
    {0x05, 1, RW, 1, nullptr, 0, "enable"},
    {0x06, 1, RW, 1, nullptr, 0, "power enable"},
    {0x07, 1, RW, 1, nullptr, 0, "data enable"},
    {0x08, 1, RW, 0, nullptr, 0, "power mode"},
    {0x09, 1, RW, 0, nullptr, 0, "data role"},
    {0x0A, 1, RW, 1, nullptr, 0, "CC enable"},
    {0x16, 1, R, 0, nullptr, 0, "data speed"},
    {0x17, 4, RW, 0, nullptr, 0, "mode"},
};

// The list starts at 0x02. Option numbers need not begin at 1 or be contiguous, because the store
// looks rows up by number and not by position.
const OptionSpec kUSBSystem[] = {
    {0x02, 1, RW, 0, nullptr, 0, "upstream port"},
};

// The entity index is the store number; slot states take the slot as the
// subindex.
const OptionSpec kStore[] = {
    {0x01, 1, W, 0, enableSlot, 0, "slot enable"},
    {0x02, 1, W, 0, disableSlot, 0, "slot disable"},
    {0x03, 1, R, 1, nullptr, 12, "slot state"},
};

// Both options are plain stored values: a get of the expiration returns what was last written, not
// a remaining time.
const OptionSpec kTimer[] = {
    {0x01, 4, RW, 0, nullptr, 0, "expiration"},
    {0x02, 1, RW, 0, nullptr, 0, "mode"},
};

// Each field is set by its own request, so setting the whole clock takes six. The year needs two
// bytes: 2024 is 0x07E8 and travels as 07 E8.
const OptionSpec kClock[] = {
    {0x01, 2, RW, 2024, nullptr, 0, "year"},
    {0x02, 1, RW, 1, nullptr, 0, "month"},
    {0x03, 1, RW, 1, nullptr, 0, "day"},
    {0x04, 1, RW, 0, nullptr, 0, "hour"},
    {0x05, 1, RW, 0, nullptr, 0, "minute"},
    {0x06, 1, RW, 0, nullptr, 0, "second"},
};

}  // namespace

// clang-format off
const EntityKind& appKind() { static const EntityKind k = kind(cmd::kApp, "application", kApp); return k; }
// In each of these functions the static is built on the first call, which C++ makes thread-safe,
// and the returned reference stays valid for the rest of the program. Building on demand also lets
// other files call them during their own static initialization.
const EntityKind& muxKind() { static const EntityKind k = kind(cmd::kMux, "mux", kMux); return k; }
const EntityKind& pointerKind() { static const EntityKind k = kind(cmd::kPointer, "pointer", kPointer); return k; }
const EntityKind& servoKind() { static const EntityKind k = kind(cmd::kServo, "RC servo", kServo); return k; }
const EntityKind& signalKind() { static const EntityKind k = kind(cmd::kSignal, "signal", kSignal); return k; }
const EntityKind& equalizerKind() { static const EntityKind k = kind(cmd::kEqualizer, "equalizer", kEqualizer); return k; }
const EntityKind& usbKind() { static const EntityKind k = kind(cmd::kUSB, "USB", kUSB); return k; }
const EntityKind& analogKind() { static const EntityKind k = kind(cmd::kAnalog, "analog", kAnalog); return k; }
const EntityKind& digitalKind() { static const EntityKind k = kind(cmd::kDigital, "digital", kDigital); return k; }
const EntityKind& railKind() { static const EntityKind k = kind(cmd::kRail, "rail", kRail); return k; }
const EntityKind& temperatureKind() { static const EntityKind k = kind(cmd::kTemperature, "temperature", kTemperature); return k; }
const EntityKind& relayKind() { static const EntityKind k = kind(cmd::kRelay, "relay", kRelay); return k; }
const EntityKind& uartKind() { static const EntityKind k = kind(cmd::kUART, "UART", kUART); return k; }
const EntityKind& powerDeliveryKind() { static const EntityKind k = kind(cmd::kPowerDelivery, "power delivery", kPowerDelivery); return k; }
const EntityKind& portKind() { static const EntityKind k = kind(cmd::kPort, "port", kPort); return k; }
const EntityKind& usbSystemKind() { static const EntityKind k = kind(cmd::kUSBSystem, "USB system", kUSBSystem); return k; }
const EntityKind& storeKind() { static const EntityKind k = kind(cmd::kStore, "store", kStore); return k; }
const EntityKind& timerKind() { static const EntityKind k = kind(cmd::kTimer, "timer", kTimer); return k; }
const EntityKind& clockKind() { static const EntityKind k = kind(cmd::kClock, "clock", kClock); return k; }
// clang-format on

EntityTable makeEntityTable(const EntityKind& kind, uint8_t count, uint16_t channels) {
  // Guards the deque alone; the kinds are constant and need no lock.
  static std::mutex mutex;
  static std::deque<std::vector<OptionRow>> tables;  // never shrinks: tables point into it
  std::vector<OptionRow> rows;
  for (size_t i = 0; i < kind.count; ++i) {
    const OptionSpec& o = kind.options[i];
    // With 8 channels, a kChannels row gets 8 subindexes, while a row with 0 or 256 keeps its own
    // number. If channels is left at 0, such a row becomes an option without a subindex.
    const uint16_t subs = o.subindexCount == kChannels ? channels : o.subindexCount;
    // The values are positional and must follow the member order of OptionRow. The nullptr leaves
    // out the function that computes a starting value from the device identity, so the store uses
    // the default value.
    rows.push_back({kind.command, o.option, count, o.width, o.access, o.defaultValue, nullptr, o.afterSet, subs, o.name});
  }
  // The rows are built before the lock is taken, so it covers only the shared deque. It is held
  // through the return, so that back() is still this call's table.
  std::lock_guard<std::mutex> lock(mutex);
  // Growing a deque at its end does not move the vectors already in it, so pointers handed out
  // earlier stay valid. Each call adds a table, even for arguments seen before.
  tables.push_back(std::move(rows));
  return {tables.back().data(), tables.back().size()};
}

}  // namespace korvsim
