#pragma once
// Entity exchanges: one request or reply of an entity, and the big-endian
// values it carries.

#include <stdint.h>

// Which member of a uei's value is meant.
typedef enum { aUEI_VOID = 0, aUEI_BYTE = 1, aUEI_SHORT = 2, aUEI_INT = 4 } dataType;

// One entity exchange. After an error reply, specifier holds the reply's
// index byte (bit 7 set) and v.byteVal the device's error code.
typedef struct uei {
  uint8_t module;     // module address (even, non-zero)
  uint8_t command;    // entity command code
  uint8_t option;     // option byte as sent or expected
  uint8_t specifier;  // index byte as sent or expected
  union {
    uint8_t byteVal;
    uint16_t shortVal;
    uint32_t intVal;
  } v;
  dataType type;
} uei;

void aUEI_StoreShort(uint8_t* destination, uint16_t value);
void aUEI_StoreInt(uint8_t* destination, uint32_t value);
uint16_t aUEI_RetrieveShort(const uint8_t* source);
uint32_t aUEI_RetrieveInt(const uint8_t* source);
