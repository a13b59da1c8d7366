// Entity tables: what a simulated device offers, one row per option.
//
// Every device function is an entity addressed by a command code and an
// index; each of its properties is an option code with a value of 1, 2 or 4
// bytes (big-endian on the wire), or a call without value. A model is a list
// of such tables, so adding an entity or a model means adding rows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvsim {

// What a device is: fixed at construction.
struct Identity {
  uint32_t serial = 0;
  uint8_t model = 0;
  uint8_t module = 0;   // module address, even and non-zero
  uint32_t version = 0; // packed firmware version word
};

class EntityStore;

enum Access : uint8_t {
  kRead = 1,   // get requests (option | 0x40)
  kWrite = 2,  // set requests with a value (option | 0x80)
  kCall = 4,   // set requests without a value (option | 0x80)
};

// Initial value taken from the device's identity (instead of defaultValue).
using InitialValueFn = uint32_t (*)(const Identity&);
// Runs after a set or call of the option has been accepted, with the entity
// index and the value the request carried (0 for a call).
using AfterSetFn = void (*)(EntityStore& store, uint8_t index, uint32_t value);

struct OptionRow {
  uint8_t command;          // entity command code
  uint8_t option;           // plain option code, 0x00-0x3F
  uint8_t indexCount;       // valid entity indexes are 0 .. indexCount-1
  uint8_t width;            // value bytes: 1, 2 or 4; 0 for a call
  uint8_t access;           // Access bits
  uint32_t defaultValue;
  InitialValueFn initial;   // null: defaultValue
  AfterSetFn afterSet;      // null: nothing
  uint16_t subindexCount;   // non-zero: requests carry a subindex byte (below this) before any value
  const char* name;
};

struct EntityTable {
  const OptionRow* rows;
  size_t count;
};

// A model's own starting value for an option (instead of the row's), for one
// index and subindex or, with kEvery, for all of them.
constexpr int kEvery = -1;
struct InitialValue {
  uint8_t command;
  uint8_t option;
  int index;
  int subindex;
  uint32_t value;
};

// The system entity (command 0x03) that every model has.
constexpr uint8_t kSystemCommand = 0x03;
const EntityTable& systemEntityTable();

}  // namespace korvsim
