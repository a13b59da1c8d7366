// Settings files: parsing into a key table, typed getters, in-memory keys.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "aKorvane2/aStream.h"
#include "aKorvane2/aUtil.h"
#include "aSettingFileInternal.h"

namespace {

// Turns the lines of a text file into key and value pairs, keeps them in a symbol table and
// converts a value to a number, flag or address when it is asked for. The value texts live in a
// memory pool owned by the settings record, and the table holds pointers to them together with
// sSettingDeleteProc, which hands an element back to the pool. The pool must therefore be created
// before values are stored and outlive the table. Getters look the key up first and fall back to
// the caller's default when it is absent.
constexpr uint32_t kValueSize = aSETTING_MAX_VALUE + 1;
constexpr size_t kValuesPerBlock = 8;

bool sBlank(char c) { return c == ' ' || c == '\t'; }

// The delete procedure stored with a table entry: reference is the settings record, which leads
// back to the pool the value came from. It also serves directly to drop a value that the table
// refused.
aErr sSettingDeleteProc(void* value, void* reference) {
  aSettingFileRef settings = static_cast<aSettingFileRef>(reference);
  aErr err = aErrNone;
  aMemPool_Free(settings->lib, settings->valuePool, value, &err);
  return err;
}

// A pooled copy of the first n characters of text (n at most 163).
aErr sNewValue(aSettingFileRef settings, const char* text, size_t n, char** pValue) {
  // An element has kValueSize bytes, one more than the longest value, so the terminator fits as
  // long as the caller has limited n.
  void* element = nullptr;
  aErr err = aErrNone;
  if (aMemPool_Alloc(settings->lib, settings->valuePool, &element, &err)) return err;
  char* value = static_cast<char*>(element);
  memcpy(value, text, n);
  value[n] = '\0';
  *pValue = value;
  return aErrNone;
}

// Splits one line into key and value by the file format; false for lines
// that hold no pair.
bool sParseLine(char* line, const char** pKey, const char** pValue, size_t* pValueLength) {
  // Works in place: the key is cut off inside line, while the value is given as a start and a
  // length. For "  port = 80  " the key is "port" and the value starts at "80" with length 2. A #
  // begins a comment just at the start of the text, so "a = b # c" has the value "b # c".
  char* p = line;
  while (sBlank(*p)) ++p;
  if (*p == '\0' || *p == '#') return false;
  char* key = p;
  while (*p && !sBlank(*p) && *p != '=') ++p;
  // The line ended within the key, so there is no separator and no value.
  if (*p == '\0') return false;
  *p++ = '\0';
  while (sBlank(*p) || *p == '=') ++p;
  if (*p == '\0') return false;
  // p stands on a character that is not blank, so trimming the tail leaves at least one. Blanks
  // inside the value stay, and text beyond aSETTING_MAX_VALUE is cut off here, whereas
  // aSettingFile_SetKey refuses it.
  size_t n = strlen(p);
  while (n > 0 && sBlank(p[n - 1])) --n;
  *pKey = key;
  *pValue = p;
  *pValueLength = n > aSETTING_MAX_VALUE ? aSETTING_MAX_VALUE : n;
  return true;
}

// The stored text of key, or null when absent.
const char* sLookup(aSettingFileRef settings, const char* key) {
  void* value = nullptr;
  if (aSymbolTable_Find(settings->lib, settings->table, key, &value, nullptr)) return nullptr;
  return static_cast<const char*>(value);
}

}  // namespace

void aSettingFile_Read(aSettingFileRef settings, const char* fileName) {
  aStreamRef stream = nullptr;
  if (aStream_CreateFileInput(settings->lib, fileName, aFileAreaWorking, &stream, nullptr)) return;
  // Key and text point into settings->line, which the next read overwrites, so the value is copied
  // to the pool before the loop goes on.
  while (aStream_ReadLine(settings->lib, stream, settings->line, sizeof settings->line, nullptr) == 0) {
    const char* key = nullptr;
    const char* text = nullptr;
    size_t n = 0;
    if (!sParseLine(settings->line, &key, &text, &n)) continue;
    char* value = nullptr;
    // Without memory for a value the reading stops, and the pairs entered so far stay in the
    // table.
    if (sNewValue(settings, text, n, &value) != aErrNone) break;
    // The first occurrence of a key wins; long keys are refused.
    if (aSymbolTable_Insert(settings->lib, settings->table, key, value, sSettingDeleteProc, settings, nullptr))
      sSettingDeleteProc(value, settings);
  }
  aStream_Destroy(settings->lib, stream, nullptr);
}

extern "C" {

int aSettingFile_Create(aIOLibRef ref, const char* fileName, aSettingFileRef* pSettings, aErr* pErr) {
  if (!sLibValid(ref) || !fileName || !pSettings) return sResult(aErrParam, pErr);
  // The zeroed record lets the failure path below tell from valuePool whether the pool had been
  // made before the table failed.
  aSettingFile* settings = static_cast<aSettingFile*>(calloc(1, sizeof(aSettingFile)));
  if (!settings) return sResult(aErrMemory, pErr);
  settings->lib = ref;
  settings->check = aCHECK_SETTINGS;
  settings->valueSize = kValueSize;
  aErr err = aErrNone;
  if (aMemPool_Create(ref, kValueSize, kValuesPerBlock, &settings->valuePool, &err) ||
      aSymbolTable_Create(ref, &settings->table, &err)) {
    if (settings->valuePool) aMemPool_Destroy(ref, settings->valuePool, nullptr);
    free(settings);
    return sResult(err, pErr);
  }
  // The read reports nothing back, so a file that cannot be opened still gives a usable record
  // without keys.
  aSettingFile_Read(settings, fileName);
  *pSettings = settings;
  return sResult(aErrNone, pErr);
}

int aSettingFile_GetInt(aIOLibRef ref, aSettingFileRef settings, const char* key, int* pValue, int defaultValue,
                        aErr* pErr) {
  if (!sSettingsValid(ref, settings) || !key || !pValue) return sResult(aErrParam, pErr);
  const char* text = sLookup(settings, key);
  if (!text) {
    *pValue = defaultValue;
    return sResult(aErrNone, pErr);
  }
  // The default covers a missing key and not a malformed one: text that is present goes to the
  // parser, whose result is returned.
  return aUtil_ParseInt(pValue, text, pErr);
}

int aSettingFile_GetULong(aIOLibRef ref, aSettingFileRef settings, const char* key, unsigned long* pValue,
                          unsigned long defaultValue, aErr* pErr) {
  if (!sSettingsValid(ref, settings) || !key || !pValue) return sResult(aErrParam, pErr);
  const char* text = sLookup(settings, key);
  if (!text) {
    *pValue = defaultValue;
    return sResult(aErrNone, pErr);
  }
  unsigned long value = 0;
  // sscanf is content with leading digits, so "12abc" gives 12; "abc" fails and leaves *pValue as
  // it was.
  if (sscanf(text, "%lu", &value) != 1) return sResult(aErrParam, pErr);
  *pValue = value;
  return sResult(aErrNone, pErr);
}

int aSettingFile_GetFloat(aIOLibRef ref, aSettingFileRef settings, const char* key, float* pValue,
                          float defaultValue, aErr* pErr) {
  if (!sSettingsValid(ref, settings) || !key || !pValue) return sResult(aErrParam, pErr);
  const char* text = sLookup(settings, key);
  if (!text) {
    *pValue = defaultValue;
    return sResult(aErrNone, pErr);
  }
  return aUtil_ParseFloat(pValue, text, pErr);
}

// The result is the pooled text itself and not a copy, so it lasts no longer than its element:
// callers must not keep it beyond aSettingFile_Destroy. A default is passed through as the
// caller's own pointer.
int aSettingFile_GetString(aIOLibRef ref, aSettingFileRef settings, const char* key, const char** pValue,
                           const char* defaultValue, aErr* pErr) {
  if (!sSettingsValid(ref, settings) || !key || !pValue) return sResult(aErrParam, pErr);
  const char* text = sLookup(settings, key);
  *pValue = text ? text : defaultValue;
  return sResult(aErrNone, pErr);
}

int aSettingFile_GetIP4Address(aIOLibRef ref, aSettingFileRef settings, const char* key, uint32_t* pValue,
                               uint32_t defaultValue, aErr* pErr) {
  if (!sSettingsValid(ref, settings) || !key || !pValue) return sResult(aErrParam, pErr);
  const char* text = sLookup(settings, key);
  if (!text) {
    *pValue = defaultValue;
    return sResult(aErrNone, pErr);
  }
  return aUtil_UInt32FromIP4Address(pValue, text, pErr);
}

int aSettingFile_GetBool(aIOLibRef ref, aSettingFileRef settings, const char* key, uint32_t* pValue,
                         uint32_t defaultValue, aErr* pErr) {
  if (!sSettingsValid(ref, settings) || !key || !pValue) return sResult(aErrParam, pErr);
  const char* text = sLookup(settings, key);
  // The comparison is exact and there is no parse error: "TRUE", "1" and a missing key all give
  // the default.
  if (text && strcmp(text, "true") == 0) {
    *pValue = 1;
  } else if (text && strcmp(text, "false") == 0) {
    *pValue = 0;
  } else {
    *pValue = defaultValue;
  }
  return sResult(aErrNone, pErr);
}

int aSettingFile_SetKey(aIOLibRef ref, aSettingFileRef settings, const char* key, const char* value, aErr* pErr) {
  if (!sSettingsValid(ref, settings) || !key || !value) return sResult(aErrParam, pErr);
  // Counting stops one past the limit, which is enough to tell a value that is too long without
  // walking the whole text.
  size_t n = strnlen(value, aSETTING_MAX_VALUE + 1);
  if (n > aSETTING_MAX_VALUE || strnlen(key, aSYMBOL_MAX_KEY + 1) > aSYMBOL_MAX_KEY) return sResult(aErrRange, pErr);
  char* copy = nullptr;
  // The copy is made before the table is touched, so running out of memory leaves the old value in
  // place, and value may itself be text obtained from aSettingFile_GetString.
  aErr err = sNewValue(settings, value, n, &copy);
  if (err != aErrNone) return sResult(err, pErr);
  // Find with a null result pointer just tests for the key. An existing entry is replaced through
  // Set, because Insert keeps the first value.
  if (aSymbolTable_Find(ref, settings->table, key, nullptr, nullptr) == 0) {
    aSymbolTable_Set(ref, settings->table, key, copy, sSettingDeleteProc, settings, &err);
  } else if (aSymbolTable_Insert(ref, settings->table, key, copy, sSettingDeleteProc, settings, &err)) {
    sSettingDeleteProc(copy, settings);
  }
  return sResult(err, pErr);
}

int aSettingFile_Destroy(aIOLibRef ref, aSettingFileRef settings, aErr* pErr) {
  if (!sSettingsValid(ref, settings)) return sResult(aErrParam, pErr);
  aErr err = aErrNone;
  // The table goes first, since the delete procedure of its entries needs the pool. An error from
  // it is reported, yet the pool and the record are released all the same.
  aSymbolTable_Destroy(ref, settings->table, &err);
  aMemPool_Destroy(ref, settings->valuePool, nullptr);
  settings->check = 0;
  free(settings);
  return sResult(err, pErr);
}

}  // extern "C"
