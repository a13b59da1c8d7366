#pragma once
// Directories: tests, creation of a whole path, listing through a callback,
// joining paths, removal, and the current, program and home directories.
// Built into the updater alone.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "aError.h"

#define aDIR_PATH_SEP "/"

// Parts aDirectory_BuildPath joins at most, the first included.
#define aDIR_MAX_PARTS 10

// One entry handed to a listing callback; valid only during the call.
typedef struct {
  const char* path;      // listed directory, separator, entry name
  uint32_t size;         // low 32 bits of the entry's size
  uint32_t isDirectory;  // 1 for a directory
} aDirectoryListData;

// Returns false to end the listing.
typedef bool (*aDirectoryListProc)(const aDirectoryListData* entry, void* ref);

bool aDirectory_Exists(const char* path);

// Makes every missing directory of the path; aErrNone only when the path is
// a directory afterwards, aErrPermission otherwise.
aErr aDirectory_Ensure(const char* path, uint16_t mode);

// Calls back once per entry, "." and ".." included; aErrNotFound when the
// directory cannot be opened.
aErr aDirectory_List(const char* path, aDirectoryListProc callback, void* ref);

// Joins up to aDIR_MAX_PARTS parts, the list ending with a null pointer.
// aErrParam for a null or reused output or too many parts, aErrOverrun when
// the result does not fit.
aErr aDirectory_BuildPath(char* out, size_t size, const char* first, ...);
aErr aDirectory_JoinPath(char* out, size_t size, const char* a, const char* b);

aErr aDirectory_Delete(const char* path);
// Removes the directory and everything in it; symbolic links are removed,
// never followed.
aErr aDirectory_DeleteTree(const char* path);

aErr aDirectory_CWD(char* buffer, size_t size);
aErr aDirectory_ExecutableFilePath(char* buffer, uint32_t size);

// The home directory of the user's password entry, else the environment's
// HOME; aErrNotFound (and an empty text) when there is neither.
aErr aDirectory_GetHomeDirectory(char* out, size_t size);
