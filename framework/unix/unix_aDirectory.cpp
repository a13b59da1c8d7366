// Directories: test, create, list and delete inside file areas.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../aIOInternal.h"
#include "aKorvane2/vqnList.h"
#include "unix_aFilePath.h"

namespace {

// Whether name is listed under the extension rule: the text from the last
// "." after the first character on must equal extension exactly.
bool sExtensionMatches(const char* name, const char* extension) {
  // An extension is given with its dot, and an empty one lists every name. ".gz" matches
  // "a.tar.gz", whose last dot starts ".gz", but not a file named ".gz", because the search begins
  // at its second character and finds no dot there.
  if (!*extension) return true;
  const char* dot = name[0] ? strrchr(name + 1, '.') : nullptr;
  return dot && strcmp(dot, extension) == 0;
}

bool sDotEntry(const char* name) { return strcmp(name, ".") == 0 || strcmp(name, "..") == 0; }

// Removes everything inside the open directory dirFd, never following a
// symbolic link: links are removed like files. Failures of single entries
// are not reported.
void sEmptyDirectory(int dirFd) {
  // closedir also closes the descriptor given to fdopendir, so the listing runs on a duplicate and
  // dirFd stays open for the calls below and for the caller, who closes it.
  int listFd = dup(dirFd);
  if (listFd < 0) return;
  DIR* dir = fdopendir(listFd);
  if (!dir) {
    close(listFd);
    return;
  }
  // Subdirectories are noted here and emptied after closedir, so the recursion does not hold a
  // listing open at every level.
  vqnList<vqnString> subdirectories;
  while (struct dirent* entry = readdir(dir)) {
    if (sDotEntry(entry->d_name)) continue;
    struct stat info;
    // When the entry cannot be examined it is treated as a file; unlinkat without AT_REMOVEDIR
    // does not remove a directory.
    if (fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)) {
      subdirectories.toBack(new vqnString(entry->d_name));
    } else {
      unlinkat(dirFd, entry->d_name, 0);
    }
  }
  closedir(dir);
  while (vqnString* name = subdirectories.removeHead()) {
    // O_NOFOLLOW makes the open fail if the name has become a symbolic link since it was listed. A
    // subdirectory that cannot be opened is left in place.
    int childFd = openat(dirFd, name->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (childFd >= 0) {
      sEmptyDirectory(childFd);
      close(childFd);
      unlinkat(dirFd, name->c_str(), AT_REMOVEDIR);
    }
    delete name;
  }
}

// Splits a directory name inside an area into its components; false for a
// name that leaves the area or names the area itself (empty, absolute, "..").
bool sAreaComponents(const char* name, vqnList<vqnString>& components) {
  // "a/./b" yields the components "a" and "b", since empty parts and "." are dropped. "." alone
  // yields none and so returns false, while ".." is refused at any depth, even in "a/..".
  if (!*name || *name == '/') return false;
  vqnString rest(name);
  while (rest.length()) {
    vqnString component(rest);
    bool last = component.contains("/", 0) == 0xFFFFFFFFu;
    if (!last) {
      component.keepTo('/', false);
      rest.trimTo('/', false);
    } else {
      rest = "";
    }
    if (strcmp(component.c_str(), "..") == 0) return false;
    if (component.length() && strcmp(component.c_str(), ".") != 0) components.toBack(new vqnString(component));
  }
  return components.count() > 0;
}

}  // namespace

extern "C" {

// stat follows symbolic links, so a link to a directory counts as one. Something that exists but
// is not a directory gives aErrMode, which tells it apart from aErrNotFound.
int aDirectory_Exists(aIOLibRef ref, aFileArea area, const char* name, aErr* pErr) {
  if (!sLibValid(ref) || !name) return sResult(aErrParam, pErr);
  if (sNameTooLong(name, area)) return sResult(aErrFileNameLength, pErr);
  vqnString path;
  unix_aFileFullPath(path, name, area);
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return sResult(aErrNotFound, pErr);
  return sResult(S_ISDIR(info.st_mode) ? aErrNone : aErrMode, pErr);
}

// Creates the missing directories from the area downwards: "a/b" makes "a", then "a/b". One
// leading "/" is dropped, so the path is still taken inside the area, and an empty path creates
// nothing and succeeds.
int aDirectory_Ensure(aIOLibRef ref, aFileArea area, const char* path, aErr* pErr) {
  if (!sLibValid(ref) || !path) return sResult(aErrParam, pErr);
  if (*path == '/') ++path;
  vqnString rest(path);
  vqnString base;
  unix_aFileFullPath(base, "", area);
  while (rest.length()) {
    vqnString component(rest);
    bool last = rest.contains("/", 0) == 0xFFFFFFFFu;
    if (!last) component.keepTo('/', false);
    // With nothing in base yet, a leading ".." is stored as it stands instead of going through
    // buildPath; mkdir then finds it existing.
    if (base.length() == 0 && area == aFileAreaPath && strcmp(component.c_str(), "..") == 0) {
      base = "..";
    } else {
      base.buildPath(component);
    }
    if (mkdir(base.c_str(), 0777) != 0) {
      struct stat info;
      // An existing directory is accepted, but a file of that name is an error. errno has to be
      // tested before stat, which may overwrite it.
      if (errno != EEXIST || stat(base.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return sResult(aErrIO, pErr);
    }
    if (last) break;
    rest.trimTo('/', false);
  }
  return sResult(aErrNone, pErr);
}

int aDirectory_List(aIOLibRef ref, aFileArea area, const char* path, const char* extension,
                    aDirectoryListProc proc, void* reference, aErr* pErr) {
  if (!sLibValid(ref) || !extension || !proc) return sResult(aErrParam, pErr);
  vqnString directory;
  if (area == aFileAreaPath) {
    directory = path ? path : "";
  } else {
    unix_aFileFullPath(directory, "", area);
    if (path) directory.buildPath(path);
  }
  struct dirent** entries = nullptr;
  int n = scandir(directory.c_str(), &entries, nullptr, alphasort);
  // A directory that cannot be read counts as an empty list: proc is not called and the result is
  // aErrNone.
  if (n < 0) return sResult(aErrNone, pErr);
  aErr err = aErrNone;
  for (int i = 0; i < n; ++i) {
    const char* name = entries[i]->d_name;
    // After an error from lstat or proc, no further entries are reported, but the loop runs on
    // because scandir's entries must each be freed.
    if (err == aErrNone && !sDotEntry(name) && sExtensionMatches(name, extension)) {
      vqnString full(directory);
      full.buildPath(name);
      struct stat info;
      // lstat describes the entry itself, so for a symbolic link proc gets the size of the link,
      // not of its target.
      if (lstat(full.c_str(), &info) != 0) {
        err = aErrIO;
      } else {
        err = proc(name, static_cast<unsigned long>(info.st_size), reference);
      }
    }
    free(entries[i]);
  }
  free(entries);
  return sResult(err, pErr);
}

int aDirectory_Delete(aIOLibRef ref, aFileArea area, const char* name, aErr* pErr) {
  if (!sLibValid(ref) || !name || area == aFileAreaPath) return sResult(aErrParam, pErr);
  vqnList<vqnString> components;
  if (!sAreaComponents(name, components)) return sResult(aErrParam, pErr);
  // Walk down from the area's directory without following links.
  vqnString areaPath;
  unix_aFileFullPath(areaPath, "", area);
  int parentFd = open(areaPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parentFd < 0) return sResult(aErrNotFound, pErr);
  // sAreaComponents returned true, so there is at least one component. The last is kept apart
  // because it is removed by name, relative to its parent's descriptor.
  vqnString* last = components.removeTail();
  while (vqnString* component = components.removeHead()) {
    int childFd = openat(parentFd, component->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    delete component;
    close(parentFd);
    if (childFd < 0) {
      delete last;
      return sResult(aErrNotFound, pErr);
    }
    // parentFd moves down one level per component, with the previous descriptor already closed, so
    // one remains to close on the paths below.
    parentFd = childFd;
  }
  int dirFd = openat(parentFd, last->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirFd < 0) {
    close(parentFd);
    delete last;
    return sResult(aErrNotFound, pErr);
  }
  // AT_REMOVEDIR removes just empty directories, so the contents have to go first.
  sEmptyDirectory(dirFd);
  close(dirFd);
  unlinkat(parentFd, last->c_str(), AT_REMOVEDIR);
  close(parentFd);
  delete last;
  return sResult(aErrNone, pErr);
}

int aDirectory_CWD(aIOLibRef ref, char* buffer, size_t size, aErr* pErr) {
  if (!sLibValid(ref) || !buffer || size == 0) return sResult(aErrParam, pErr);
  // getcwd fails when the path and its zero byte do not fit in size bytes, which is reported as
  // aErrIO.
  if (!getcwd(buffer, size)) return sResult(aErrIO, pErr);
  return sResult(aErrNone, pErr);
}

}  // extern "C"
