#pragma once
// The one rule for the LPC boot loader's identification words: each answer
// line of "N" is one decimal number without a sign that fits in 32 bits,
// and nothing else. The words key the recovery file's descrambling and name
// the chip whose file is fetched and written, so a word out of range is a
// failed read, never a word cut to 32 bits.

#include <stddef.h>
#include <stdint.h>

// Whether the line (n bytes, its CR LF included) is such a word; the word
// goes to `word` only when it is.
bool ParseDeviceIdWord(const char* line, size_t n, uint32_t* word);
