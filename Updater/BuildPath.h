#pragma once
// Joins store paths: the first part, then "/" and each further part up to
// the terminating null pointer.

#include <string>

std::string BuildPath(const char* first, ...) __attribute__((sentinel));
