#pragma once
// What the library's own users of a symbol table may ask beside its
// exported functions.

#include <stdint.h>

#include "aKorvane2/aSymbolTable.h"

// The key comparisons all operations on table have made.
uint64_t sSymbolTable_Comparisons(aSymbolTableRef table);
