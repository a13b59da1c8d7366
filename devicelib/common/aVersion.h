/*
 * Splits a packed version word into its numbers or prints it as text, and answers from built-in
 * constants which version and feature the library has; the feature list is allocated for the
 * caller, who hands it back for release.
 */
#pragma once
// The packed firmware version word (major 31-28, minor 27-24, patch 23-0) and
// the library's own version.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

uint32_t aVersion_ParseMajor(uint32_t version);
uint32_t aVersion_ParseMinor(uint32_t version);
uint32_t aVersion_ParsePatch(uint32_t version);
size_t aVersion_ParseString(uint32_t version, char* buffer, size_t size);

uint32_t aVersion_GetMajor(void);
uint32_t aVersion_GetMinor(void);
uint32_t aVersion_GetPatch(void);
const char* aVersion_GetString(void);
bool aVersion_IsAtLeast(uint8_t major, uint8_t minor, uint8_t patch);
bool aVersion_HasFeature(const char* name);
char* aVersion_GetFeatureList(void);
void aVersion_DestroyFeatureList(char** list);
