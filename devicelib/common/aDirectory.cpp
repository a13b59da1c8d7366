// Directories on POSIX: stat, mkdir, opendir, rmdir, getcwd, the password
// entry, and /proc/self/exe for the running program's path.

#include "aDirectory.h"

#include <dirent.h>
#include <errno.h>
#include <pwd.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Room for one entry's full path while listing or deleting.
constexpr size_t sEntryPathSize = 2048;

// stat follows symbolic links, so a link to a directory counts as one. Any stat failure, a lack of
// search permission included, reads as false.
bool sIsDirectory(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool sIsDotEntry(const char* name) {
  return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

// mkdir that counts an existing entry of any kind as made.
bool sMake(const char* path, uint16_t mode) {
  // Accepting EEXIST covers a directory that someone else makes between the caller's check and
  // this call. The mode is still subject to the process's umask.
  return mkdir(path, static_cast<mode_t>(mode)) == 0 || errno == EEXIST;
}

}  // namespace

bool aDirectory_Exists(const char* path) { return path != nullptr && sIsDirectory(path); }

aErr aDirectory_Ensure(const char* path, uint16_t mode) {
  if (path == nullptr) {
    return aErrParam;
  }
  if (sIsDirectory(path)) {
    return aErrNone;
  }
  std::string prefix(path);
  const char sep = aDIR_PATH_SEP[0];
  // Each separator that ends a non-empty component marks one directory to
  // make; leading and doubled separators are passed over.
  for (size_t i = 1; i < prefix.size(); i++) {
    // Starting at 1 keeps prefix[i - 1] valid and skips a leading separator. For "/a//b/c" the
    // loop makes "/a" at i = 2, passes over i = 3 and makes "/a//b" at i = 5; the last component
    // is left to the code after the loop.
    if (prefix[i] != sep || prefix[i - 1] == sep) {
      continue;
    }
    std::string part = prefix.substr(0, i);
    // A plain file in the middle of the path passes this step through EEXIST, but the next mkdir
    // beneath it fails and gives aErrPermission.
    if (!sIsDirectory(part.c_str()) && !sMake(part.c_str(), mode)) {
      return aErrPermission;
    }
  }
  if (!sIsDirectory(path) && !sMake(path, mode)) {
    return aErrPermission;
  }
  // An existing file of that name is no directory.
  return sIsDirectory(path) ? aErrNone : aErrPermission;
}

// Passes entries to the callback in readdir order, "." and ".." among them. Entries whose path
// does not fit or whose stat fails are skipped without an error.
aErr aDirectory_List(const char* path, aDirectoryListProc callback, void* ref) {
  if (path == nullptr || callback == nullptr) {
    return aErrParam;
  }
  DIR* dir = opendir(path);
  if (dir == nullptr) {
    return aErrNotFound;
  }
  char entryPath[sEntryPathSize];
  struct dirent* entry;
  while ((entry = readdir(dir)) != nullptr) {
    if (aDirectory_BuildPath(entryPath, sizeof(entryPath), path, entry->d_name, nullptr) != aErrNone) {
      continue;
    }
    struct stat info;
    if (stat(entryPath, &info) != 0) {
      continue;
    }
    aDirectoryListData data;
    // The path points into a buffer that the next entry overwrites, so a callback that keeps it
    // must copy it.
    data.path = entryPath;
    data.size = static_cast<uint32_t>(info.st_size);
    data.isDirectory = S_ISDIR(info.st_mode) ? 1 : 0;
    // A false return stops the listing early, which still counts as success.
    if (!callback(&data, ref)) {
      break;
    }
  }
  closedir(dir);
  return aErrNone;
}

// The arguments after first must be C strings ended by a null pointer; without that end the loop
// reads past the arguments given.
aErr aDirectory_BuildPath(char* out, size_t size, const char* first, ...) {
  if (out == nullptr || first == nullptr || size == 0) {
    return aErrParam;
  }
  // Every part is checked before out is touched: out may not be one of them.
  std::vector<const char*> parts{first};
  va_list args;
  va_start(args, first);
  for (const char* part = va_arg(args, const char*); part != nullptr; part = va_arg(args, const char*)) {
    parts.push_back(part);
    // Reading stops one part beyond the limit, which is enough to tell that there are too many.
    // The first part counts toward aDIR_MAX_PARTS.
    if (parts.size() > aDIR_MAX_PARTS) {
      break;
    }
  }
  va_end(args);
  if (parts.size() > aDIR_MAX_PARTS) {
    return aErrParam;
  }
  for (const char* part : parts) {
    if (part == out) {
      return aErrParam;
    }
  }

  out[0] = '\0';
  // The first part keeps two places spare: a buffer of 10 takes 7 characters.
  size_t length = strlen(first);
  if (length + 2 >= size) {
    return aErrOverrun;
  }
  memcpy(out, first, length + 1);
  const char sep = aDIR_PATH_SEP[0];
  for (size_t i = 1; i < parts.size(); i++) {
    const char* part = parts[i];
    size_t partLength = strlen(part);
    size_t room = size - length;  // at least 1: out always fits
    // A separator is added unless one side already has it, so "a/" and "b" give "a/b". An empty
    // first part also gets one: "" and "b" give "/b". With room below 3, none but an empty part
    // can pass the limit, so two names are never run together.
    bool addSeparator = room >= 3 && (length == 0 || out[length - 1] != sep) && part[0] != sep;
    // Sets aside the terminator and any separator, and the strict comparison keeps one more place
    // spare. With size 10 and "abc" in out, room is 7 and the limit 5, so the next part may have
    // up to 4 characters.
    size_t limit = addSeparator ? room - 2 : room - 1;
    if (partLength >= limit) {
      return aErrOverrun;
    }
    if (addSeparator) {
      out[length++] = sep;
    }
    // The extra byte is the part's terminator, so out is a complete string after every round, even
    // if a later part overruns.
    memcpy(out + length, part, partLength + 1);
    length += partLength;
  }
  return aErrNone;
}

aErr aDirectory_JoinPath(char* out, size_t size, const char* a, const char* b) {
  return aDirectory_BuildPath(out, size, a, b, nullptr);
}

aErr aDirectory_Delete(const char* path) {
  if (path == nullptr) {
    return aErrParam;
  }
  // rmdir refuses a directory that still has entries; aDirectory_DeleteTree empties it first.
  return rmdir(path) == 0 ? aErrNone : aErrUnknown;
}

// Deletes depth first: the contents go before the directory itself. The first error stops the
// walk, and what was removed by then stays removed. Every level of nesting keeps a directory
// handle open and a path buffer on the stack.
aErr aDirectory_DeleteTree(const char* path) {
  if (path == nullptr) {
    return aErrParam;
  }
  DIR* dir = opendir(path);
  if (dir == nullptr) {
    return aErrNotFound;
  }
  aErr err = aErrNone;
  char entryPath[sEntryPathSize];
  struct dirent* entry;
  while (err == aErrNone && (entry = readdir(dir)) != nullptr) {
    // Without this test the recursion would enter the directory itself and its parent.
    if (sIsDotEntry(entry->d_name)) {
      continue;
    }
    if (aDirectory_BuildPath(entryPath, sizeof(entryPath), path, entry->d_name, nullptr) != aErrNone) {
      err = aErrOverrun;
      break;
    }
    // lstat: a link to a directory is removed as a link, never followed.
    struct stat info;
    // An entry that has vanished meanwhile needs no deleting. If it is in fact still there, the
    // final rmdir fails and reports it.
    if (lstat(entryPath, &info) != 0) {
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      err = aDirectory_DeleteTree(entryPath);
    } else if (unlink(entryPath) != 0) {
      perror("aDirectory_DeleteTree");
      printf("---error unlink-ing file [%s]\n", entryPath);
      err = aErrUnknown;
    }
  }
  closedir(dir);
  if (err != aErrNone) {
    return err;
  }
  return rmdir(path) == 0 ? aErrNone : aErrUnknown;
}

aErr aDirectory_CWD(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) {
    return aErrParam;
  }
  // A buffer too small for the path also ends up as aErrParam.
  return getcwd(buffer, size) != nullptr ? aErrNone : aErrParam;
}

aErr aDirectory_ExecutableFilePath(char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) {
    return aErrParam;
  }
  ssize_t length = readlink("/proc/self/exe", buffer, size);
  // readlink adds no terminator and cuts a long path without an error. A result that fills the
  // buffer is therefore treated as cut off: with size 8, at most 7 characters are accepted.
  if (length < 0 || static_cast<size_t>(length) >= size) {
    buffer[0] = '\0';
    return aErrRead;
  }
  buffer[length] = '\0';
  return aErrNone;
}

aErr aDirectory_GetHomeDirectory(char* out, size_t size) {
  if (out == nullptr || size == 0) {
    return aErrParam;
  }
  out[0] = '\0';
  const char* home = nullptr;
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no limit to suggest, and 16384 is used then.
  std::vector<char> scratch(hint > 0 ? static_cast<size_t>(hint) : 16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  // ERANGE means the scratch space was too small, so it doubles until it reaches 1 MiB; from 16384
  // that takes six doublings.
  while (getpwuid_r(getuid(), &entry, scratch.data(), scratch.size(), &found) == ERANGE &&
         scratch.size() < (1u << 20)) {
    scratch.resize(scratch.size() * 2);
  }
  if (found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    // This points into scratch, which must stay alive and unresized until the copy into out.
    home = found->pw_dir;
  } else {
    // The environment is consulted when the password entry is missing or names no directory, so
    // HOME does not override it.
    home = getenv("HOME");
  }
  if (home == nullptr || home[0] == '\0') {
    return aErrNotFound;
  }
  snprintf(out, size, "%s", home);
  return aErrNone;
}
