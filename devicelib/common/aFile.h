/*
 * Declares file access through an opaque handle: aFile_Open hands it out, the reading, writing and
 * seeking calls take it, and aFile_Close takes its address. The packet logger and the file streams
 * both work through these calls.
 */
#pragma once
// Buffered files with the library's conventions. Paths longer than
// aFILE_MAX_PATH characters are refused.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "aError.h"

#define aFILE_MAX_PATH 1024

enum { aFileModeRead = 0, aFileModeWrite = 1, aFileModeAppend = 2 };
enum { aSeekStart = 0, aSeekCurrent = 1, aSeekEnd = 2 };

typedef struct aFile* aFileRef;

bool aFile_Exists(const char* path);
aFileRef aFile_Open(const char* path, int mode);
aErr aFile_Close(aFileRef* file);
aErr aFile_Read(aFileRef file, void* buffer, size_t length, size_t* count);
aErr aFile_Write(aFileRef file, const void* data, size_t length, size_t* count);
aErr aFile_Seek(aFileRef file, int64_t offset, int origin);
aErr aFile_GetSize(aFileRef file, size_t* size);
aErr aFile_GetPosition(aFileRef file, size_t* position);
aErr aFile_Delete(const char* path);
aErr aFile_ReadLine(aFileRef file, char* buffer, size_t size, size_t* length);
aErr aFile_SetUnbuffered(aFileRef file);
// The attribute has the compiler check the arguments from the third on against the format.
aErr aFile_Printf(aFileRef file, const char* format, ...) __attribute__((format(printf, 2, 3)));
