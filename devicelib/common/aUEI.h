#pragma once
// Big-endian values of entity requests and replies.

#include <stdint.h>

void aUEI_StoreShort(uint8_t* destination, uint16_t value);
void aUEI_StoreInt(uint8_t* destination, uint32_t value);
uint16_t aUEI_RetrieveShort(const uint8_t* source);
uint32_t aUEI_RetrieveInt(const uint8_t* source);
