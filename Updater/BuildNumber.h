#pragma once
// Build numbers name files in the store ("<build>.bird"), so only decimal
// digits that fit in 32 bits are taken from the update server.

#include <string>

// True for 1 to 10 decimal digits whose value fits in 32 bits; the value
// goes to *value when it is given.
bool DecimalBuild(const std::string& build, unsigned* value = nullptr);
