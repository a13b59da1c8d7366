#ifndef AKORVANE2_AFILE_H
#define AKORVANE2_AFILE_H
/* Files and directories, named by a name and a file area: well-known
 * directories beside the working directory ("../aUser/name" ...), the
 * working directory itself (area 3), or the name as the whole path (area 11).
 * Outside area 11 a name has at most 127 characters. */

#include "aIO.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t aFileArea;
enum {
  aFileAreaUser = 0,          /* ../aUser */
  aFileAreaSystem = 1,        /* ../aSystem */
  aFileAreaObject = 2,        /* ../aObject */
  aFileAreaWorking = 3,       /* ./ */
  aFileAreaTest = 4,          /* ../aTest */
  aFileAreaInclude = 5,       /* ../aInclude */
  aFileAreaSource = 6,        /* ../aSource */
  aFileAreaAsset = 7,         /* ../aAsset */
  aFileAreaPlugin = 8,        /* ../aPlugin */
  aFileAreaSymonym = 9,       /* ../aSymonym */
  aFileAreaDocumentation = 10,/* ../aDocumentation */
  aFileAreaPath = 11          /* the name is the path */
};

/* File modes of aFile_Open. */
enum { aFileModeRead = 0, aFileModeWrite = 1 };

typedef struct aFile* aFileRef;

/* Called once per listed entry; a non-zero result stops the listing. */
typedef aErr (*aDirectoryListProc)(const char* name, unsigned long size, void* reference);

aKV_EXPORT int aFile_Exists(aIOLibRef ref, const char* name, aFileArea area, aErr* pErr);
aKV_EXPORT int aFile_Open(aIOLibRef ref, const char* name, uint32_t mode, aFileArea area, aFileRef* pFile,
                          aErr* pErr);
aKV_EXPORT int aFile_Close(aIOLibRef ref, aFileRef file, aErr* pErr);
aKV_EXPORT int aFile_Read(aIOLibRef ref, aFileRef file, void* buffer, size_t length, size_t* pRead, aErr* pErr);
aKV_EXPORT int aFile_Write(aIOLibRef ref, aFileRef file, const void* buffer, size_t length, size_t* pWritten,
                           aErr* pErr);
/* origin 1: from the start of the file; any other: from the position. */
aKV_EXPORT int aFile_Seek(aIOLibRef ref, aFileRef file, long offset, int origin, aErr* pErr);
aKV_EXPORT int aFile_GetSize(aIOLibRef ref, aFileRef file, size_t* pSize, aErr* pErr);
aKV_EXPORT int aFile_Delete(aIOLibRef ref, const char* name, aFileArea area, aErr* pErr);

aKV_EXPORT int aDirectory_Exists(aIOLibRef ref, aFileArea area, const char* name, aErr* pErr);
aKV_EXPORT int aDirectory_Ensure(aIOLibRef ref, aFileArea area, const char* path, aErr* pErr);
aKV_EXPORT int aDirectory_List(aIOLibRef ref, aFileArea area, const char* path, const char* extension,
                               aDirectoryListProc proc, void* reference, aErr* pErr);
/* Removes a directory inside a file area with everything below it; symbolic
 * links are removed, never followed. */
aKV_EXPORT int aDirectory_Delete(aIOLibRef ref, aFileArea area, const char* name, aErr* pErr);
aKV_EXPORT int aDirectory_CWD(aIOLibRef ref, char* buffer, size_t size, aErr* pErr);

#ifdef __cplusplus
}
#endif

#endif
