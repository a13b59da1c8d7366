// The packed firmware version word and the library's own version.

#include "aVersion.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

static const uint32_t sMajor = 2;
static const uint32_t sMinor = 8;
static const uint32_t sPatch = 7;

static const char sFeatureName[] = "VERSION";
static const char sFeatureText[] = "Version Query API";
// Room for "VERSION - Version Query API", 27 characters, and its terminator; a longer name or text
// needs a larger size here, or snprintf cuts the list.
static const size_t sFeatureListSize = 29;

uint32_t aVersion_ParseMajor(uint32_t version) { return version >> 28; }

uint32_t aVersion_ParseMinor(uint32_t version) { return (version >> 24) & 0xFu; }

uint32_t aVersion_ParsePatch(uint32_t version) { return version & 0xFFFFFFu; }

// Returns the length of the whole text without its terminator, even when the buffer was too small
// and the text was cut, so a result of size or more means truncation. 0x28000007 gives "2.8.7" and
// 5.
size_t aVersion_ParseString(uint32_t version, char* buffer, size_t size) {
  // Without a buffer only the length of the text is reported.
  if (buffer == NULL) size = 0;
  const int length = std::snprintf(buffer, size, "%u.%u.%u", aVersion_ParseMajor(version),
                                   aVersion_ParseMinor(version), aVersion_ParsePatch(version));
  return length > 0 ? static_cast<size_t>(length) : 0;
}

uint32_t aVersion_GetMajor(void) { return sMajor; }

uint32_t aVersion_GetMinor(void) { return sMinor; }

uint32_t aVersion_GetPatch(void) { return sPatch; }

namespace {
struct sVersionText {
  char text[15];
  sVersionText() { std::snprintf(text, sizeof(text), "%u.%u%s%u", sMajor, sMinor, ".", sPatch); }
};
}  // namespace

const char* aVersion_GetString(void) {
  // Formatted once, on the first call from any thread.
  static const sVersionText version;
  return version.text;
}

// The first number that differs decides, from major down. With the library at 2.8.7, a request for
// 2.7.200 passes because 7 is below 8, while 2.8.8 fails on the patch.
bool aVersion_IsAtLeast(uint8_t major, uint8_t minor, uint8_t patch) {
  if (major != sMajor) return major < sMajor;
  if (minor != sMinor) return minor < sMinor;
  return patch <= sPatch;
}

bool aVersion_HasFeature(const char* name) { return name != NULL && std::strcmp(name, sFeatureName) == 0; }

// The caller owns the text and returns it through aVersion_DestroyFeatureList; NULL when memory
// runs out.
char* aVersion_GetFeatureList(void) {
  char* list = static_cast<char*>(std::malloc(sFeatureListSize));
  if (list == NULL) return NULL;
  std::snprintf(list, sFeatureListSize, "%s - %s", sFeatureName, sFeatureText);
  return list;
}

void aVersion_DestroyFeatureList(char** list) {
  if (list == NULL) return;
  std::free(*list);
  *list = NULL;
}
