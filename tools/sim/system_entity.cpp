// The system entity (command 0x03): identity, addresses, LED, supply
// readings, save and reset.
#include "sim/entity_store.h"
#include "sim/entity_table.h"

namespace korvsim {
namespace {

// These four give the table one function signature for identity fields, whatever the type of the
// field.
uint32_t moduleOf(const Identity& id) { return id.module; }
uint32_t modelOf(const Identity& id) { return id.model; }
uint32_t serialOf(const Identity& id) { return id.serial; }
uint32_t versionOf(const Identity& id) { return id.version; }

// The index and value handed to both functions go unused: save and reset are calls on the whole
// store, and their rows have width 0.
void saveSettings(EntityStore& store, uint8_t, uint32_t) { store.saveSettings(); }
void restart(EntityStore& store, uint8_t, uint32_t) { store.restoreSavedSettings(); }

constexpr uint8_t S = kSystemCommand;
constexpr uint8_t RW = kRead | kWrite;

// Option numbers have gaps (0x05 and 0x11 to 0x13 are absent), so a row's position does not give
// its option: 0x06 stands at index 4. The columns are filled by position and must keep the order
// below. Module, router and base address start from the same identity field, but only the router
// can be written. Of the three calls, "log events" has no function and so no effect of its own
// here.
const OptionRow kRows[] = {
    // cmd, opt, count, width, access, default, initial, afterSet, subs, name
    {S, 0x01, 1, 1, kRead, 0, moduleOf, nullptr, 0, "module"},
    {S, 0x02, 1, 1, RW, 0, moduleOf, nullptr, 0, "router"},
    {S, 0x03, 1, 1, RW, 0, nullptr, nullptr, 0, "heartbeat interval"},
    {S, 0x04, 1, 1, RW, 0, nullptr, nullptr, 0, "LED"},
    {S, 0x06, 1, 1, RW, 0, nullptr, nullptr, 0, "boot slot"},
    {S, 0x07, 1, 4, kRead, 0, versionOf, nullptr, 0, "version"},
    {S, 0x08, 1, 1, kRead, 0, modelOf, nullptr, 0, "model"},
    {S, 0x09, 1, 4, kRead, 0, serialOf, nullptr, 0, "serial number"},
    {S, 0x0A, 1, 0, kCall, 0, nullptr, saveSettings, 0, "save"},
    {S, 0x0B, 1, 0, kCall, 0, nullptr, restart, 0, "reset"},
    {S, 0x0C, 1, 4, kRead, 5000000, nullptr, nullptr, 0, "input voltage"},
    {S, 0x0D, 1, 1, kRead, 0, nullptr, nullptr, 0, "hardware offset"},
    {S, 0x0E, 1, 1, kRead, 0, moduleOf, nullptr, 0, "base address"},
    {S, 0x0F, 1, 1, RW, 0, nullptr, nullptr, 0, "software offset"},
    {S, 0x10, 1, 1, kRead, 0, nullptr, nullptr, 0, "router address setting"},
    {S, 0x14, 1, 1, kWrite, 0, nullptr, nullptr, 0, "route to me"},
    {S, 0x15, 1, 4, kRead, 0, nullptr, nullptr, 0, "input current"},
    {S, 0x16, 1, 4, kRead, 0, nullptr, nullptr, 0, "uptime"},
    {S, 0x17, 1, 4, kRead, 0, nullptr, nullptr, 0, "maximum temperature"},
    {S, 0x18, 1, 0, kCall, 0, nullptr, nullptr, 0, "log events"},
    {S, 0x19, 1, 4, RW, 0, nullptr, nullptr, 0, "system power limit"},
    {S, 0x1A, 1, 1, RW, 0, nullptr, nullptr, 0, "system power preference"},
};

// The row count is worked out from the array, so an added row is counted without another edit;
// this needs kRows to stay an array, not a pointer.
const EntityTable kTable{kRows, sizeof(kRows) / sizeof(kRows[0])};

}  // namespace

// The table lives as long as the program, so a caller may keep the reference.
const EntityTable& systemEntityTable() { return kTable; }

}  // namespace korvsim
