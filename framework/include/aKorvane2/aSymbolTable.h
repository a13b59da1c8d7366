#ifndef AKORVANE2_ASYMBOLTABLE_H
#define AKORVANE2_ASYMBOLTABLE_H
/* Symbol table: keys of at most 47 characters mapped to values the table
 * owns, released through a delete procedure (or free() without one). */

#include "aIO.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct aSymbolTable* aSymbolTableRef;
typedef aErr (*aSymbolDeleteProc)(void* value, void* reference);

/* Longest key: longer ones are refused with aErrRange. */
#define aSYMBOL_MAX_KEY 47

aKV_EXPORT int aSymbolTable_Create(aIOLibRef ref, aSymbolTableRef* pTable, aErr* pErr);
/* aErrDuplicate when the key exists (the caller keeps the value then). */
aKV_EXPORT int aSymbolTable_Insert(aIOLibRef ref, aSymbolTableRef table, const char* key, void* value,
                                   aSymbolDeleteProc deleteProc, void* deleteReference, aErr* pErr);
aKV_EXPORT int aSymbolTable_Find(aIOLibRef ref, aSymbolTableRef table, const char* key, void** pValue, aErr* pErr);
/* Replaces the value of an existing key, releasing the old one. */
aKV_EXPORT int aSymbolTable_Set(aIOLibRef ref, aSymbolTableRef table, const char* key, void* value,
                                aSymbolDeleteProc deleteProc, void* deleteReference, aErr* pErr);
aKV_EXPORT int aSymbolTable_Destroy(aIOLibRef ref, aSymbolTableRef table, aErr* pErr);

#ifdef __cplusplus
}
#endif

#endif
