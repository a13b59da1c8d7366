#ifndef AKORVANE2_ASETTINGFILE_H
#define AKORVANE2_ASETTINGFILE_H
/* Settings: a key table read from a text file in the working directory
 * ("key value", "key=value" or "key = value" lines, "#" comments), changed
 * in memory and by command-line arguments. Values hold at most 163
 * characters, keys at most 47. */

#include "aIO.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct aSettingFile* aSettingFileRef;

#define aSETTING_MAX_VALUE 163

/* A file that does not exist gives an empty table. */
aKV_EXPORT int aSettingFile_Create(aIOLibRef ref, const char* fileName, aSettingFileRef* pSettings, aErr* pErr);
/* The getters give the default (and success) for an absent key, and leave
 * the out value alone when the text does not convert. */
aKV_EXPORT int aSettingFile_GetInt(aIOLibRef ref, aSettingFileRef settings, const char* key, int* pValue,
                                   int defaultValue, aErr* pErr);
aKV_EXPORT int aSettingFile_GetULong(aIOLibRef ref, aSettingFileRef settings, const char* key,
                                     unsigned long* pValue, unsigned long defaultValue, aErr* pErr);
aKV_EXPORT int aSettingFile_GetFloat(aIOLibRef ref, aSettingFileRef settings, const char* key, float* pValue,
                                     float defaultValue, aErr* pErr);
/* The text stays the table's: valid until the key is set again, a -config
 * argument replaces the table, or the settings are destroyed. */
aKV_EXPORT int aSettingFile_GetString(aIOLibRef ref, aSettingFileRef settings, const char* key,
                                      const char** pValue, const char* defaultValue, aErr* pErr);
aKV_EXPORT int aSettingFile_GetIP4Address(aIOLibRef ref, aSettingFileRef settings, const char* key,
                                          uint32_t* pValue, uint32_t defaultValue, aErr* pErr);
/* "true" gives 1, "false" 0, anything else the default. */
aKV_EXPORT int aSettingFile_GetBool(aIOLibRef ref, aSettingFileRef settings, const char* key, uint32_t* pValue,
                                    uint32_t defaultValue, aErr* pErr);
aKV_EXPORT int aSettingFile_SetKey(aIOLibRef ref, aSettingFileRef settings, const char* key, const char* value,
                                   aErr* pErr);
aKV_EXPORT int aSettingFile_Destroy(aIOLibRef ref, aSettingFileRef settings, aErr* pErr);

#ifdef __cplusplus
}

#include "vqnList.h"
#include "vqnString.h"

/* Applies "-config FILE" (replacing the table by the file's) and "-key
 * [value]" arguments to the settings (which may be null) and collects the
 * other arguments into rest (which may be null); returns their number.
 * argv[0] is skipped. */
aKV_EXPORT int aArguments_Separate(aSettingFileRef settings, vqnList<vqnString>* rest, int argc, const char** argv);
#endif

#endif
