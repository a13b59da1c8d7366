// The per-user update store: directories, their settings, history and entries.

#include "UpdaterClass.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "BuildPath.h"
#include "Log.h"
#include "aFile.h"

// Opens a directory tree as nested stores. Constructing a store ensures its directory, loads its
// settings, attaches its history and lists its entries; each directory found there is constructed
// the same way, so opening the root walks the whole tree. `items` is the state the methods share:
// the listing callback appends to it, the name lookups search it, and a directory's entry owns the
// store below it. Writing a firmware file goes through an entry and leaves `items` alone, so the
// file becomes an entry only at the next listing.
const char* const UpdaterClass::STORE_ROOT_NAME = "updater";
const char* const UpdaterClass::MAKER_DIRECTORY = ".tessivar";
bool UpdaterClass::echo_bytes = false;

namespace {

const uint32_t sStore = Log::DEBUG_Updater;
const size_t sPathSize = 2048;

// A directory's store, kept only when its directory could be opened.
UpdaterClass* sOpenStore(const std::string& parentPath, const std::string& name) {
  // The constructor recurses: it lists its own directory and comes back here for every
  // subdirectory. The caller takes ownership by putting the result in an entry's `store`.
  UpdaterClass* store = new UpdaterClass(parentPath.c_str(), name.c_str());
  if (!store->IsOpen()) {
    delete store;
    return nullptr;
  }
  return store;
}

// A new file `stem`.<pid>.<n>, made exclusively (never through a link) with
// the permission bits a plainly created file gets, its name in `name`: the
// descriptor, or -1 with errno set.
int sCreateStaging(const std::string& stem, std::string* name) {
  // The process number separates processes and the atomic counter separates threads and successive
  // writes within one. With process 812, stem ".fw" gives ".fw.812.0", then ".fw.812.1".
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; attempt++) {
    *name = stem + "." + std::to_string(getpid()) + "." + std::to_string(counter++);
    const int fd = open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;  // EEXIST: left by an earlier process of that number
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

UpdaterItemClass::UpdaterItemClass(const char* parentPath, const char* name, uint8_t isDirectory,
                                   uint64_t fileSize)
    : parentPath(parentPath != nullptr ? parentPath : ""),
      name(name != nullptr ? name : ""),
      isDirectory(isDirectory),
      fileSize(fileSize),
      store(nullptr) {}

// Deleting the store destroys its own items in turn, so dropping one entry releases the whole
// subtree below it.
UpdaterItemClass::~UpdaterItemClass() { delete store; }

aErr UpdaterItemClass::Write_Birdfile(const char* fileName, const uint8_t* data, size_t length, std::string* failure,
                                      const std::function<bool(const std::string&)>& accept) {
  // Null data is refused even for length 0, while a valid pointer with length 0 makes an empty
  // file. Argument refusals return before `failed` exists, so *failure keeps what it held.
  if (data == nullptr || fileName == nullptr) {
    return aErrNotFound;
  }
  // The file goes into the entry's directory and nowhere else.
  if (fileName[0] == '\0' || strchr(fileName, '/') != nullptr || strcmp(fileName, ".") == 0 ||
      strcmp(fileName, "..") == 0) {
    return aErrParam;
  }
  // Each write stages in a hidden file of its own, made exclusively beside
  // the real one and renamed into place only once whole and accepted: an
  // interrupted, refused or concurrent write never leaves, takes or removes
  // another write's file under either name.
  const std::string path = BuildPath(parentPath.c_str(), name.c_str(), fileName, nullptr);
  // The leading dot matters: UpdaterFileEnum skips such names, so a listing during a write never
  // turns the staging file into an entry.
  const std::string stem = BuildPath(parentPath.c_str(), name.c_str(), (std::string(".") + fileName).c_str(), nullptr);
  std::string staging;
  // Reads errno when called, so it has to run right after the failing call, before the clean-up
  // can overwrite the cause.
  auto failed = [&](const std::string& what) {
    if (failure != nullptr) *failure = what + ": " + strerror(errno);
  };
  errno = 0;
  const int fd = sCreateStaging(stem, &staging);
  if (fd < 0) {
    failed("could not create [" + staging + "]");
    return aErrNotFound;
  }
  aErr err = aErrNone;
  // write may take fewer bytes than asked. Of 10000 bytes with 4096 taken, the next call starts at
  // data + 4096 and asks for 5904.
  for (size_t done = 0; err == aErrNone && done < length;) {
    const ssize_t n = write(fd, data + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as a failure too; otherwise a descriptor that takes nothing would keep the loop
    // running forever.
    if (n <= 0) {
      err = aErrIO;
      failed("could not write [" + staging + "]");
    } else {
      done += static_cast<size_t>(n);
    }
  }
  // Closing can report a write error that was delayed until now. It is recorded only when nothing
  // failed earlier, so the first cause stays in *failure. The descriptor is closed before `accept`
  // opens the file by its path.
  if (close(fd) != 0 && err == aErrNone) {
    err = aErrIO;
    failed("could not write [" + staging + "]");
  }
  // An empty `accept` tests false and lets the file pass. A refusal sets only the error code, not
  // *failure.
  if (err == aErrNone && accept && !accept(staging)) err = aErrParse;
  // Both names lie in the same directory, so the rename replaces an existing file in one step and
  // readers see either the old content or the new.
  if (err == aErrNone && rename(staging.c_str(), path.c_str()) != 0) {
    err = aErrIO;
    failed("could not rename [" + staging + "] to [" + path + "]");
  }
  if (err != aErrNone) unlink(staging.c_str());
  return err;
}

UpdaterClass::UpdaterClass(const char* parentPath, const char* name)
    : directoryPath(BuildPath(parentPath, name, nullptr)), history(nullptr, 0), settings(nullptr), open(false) {
  // Known from the start, so that a first save lands in this directory.
  settings.SetFileName(BuildPath(directoryPath.c_str(), KeyValueStore::DEFAULT_FILENAME, nullptr).c_str());
  const char* path = directoryPath.c_str();
  if (!aDirectory_Exists(path)) {
    if (aFile_Exists(path)) {
      Log::FPrintf(stdout, sStore, "UpdaterClass: [%s] is not a directory\n", path);
      return;
    }
    if (aDirectory_Ensure(path, DIRECTORY_MODE) != aErrNone) {
      Log::FPrintf(stdout, sStore, "UpdaterClass: could not make directory [%s]\n", path);
      return;
    }
  }
  // Tells only that the directory is there; the outcome of loading settings, history or entries
  // does not change it.
  open = true;
  Log::FPrintf(stdout, sStore, "UpdaterClass: creating updater for [%s]\n", path);
  // A copy, because Load works on the object that holds the name. Setting it again afterwards
  // keeps later saves in this directory whatever Load did to it.
  std::string settingsPath = settings.FileName();
  settings.Load(settingsPath.c_str());
  settings.SetFileName(settingsPath.c_str());
  history.Init(BuildPath(path, DeviceHistory::DEFAULT_FILENAME, nullptr).c_str(), 0);
  ListEntries();
}

UpdaterClass::~UpdaterClass() { history.Close(); }

std::unique_ptr<UpdaterClass> UpdaterClass::OpenRoot(const char* homeDirectory) {
  char home[sPathSize];
  if (homeDirectory == nullptr) {
    aErr err = aDirectory_GetHomeDirectory(home, sizeof(home));
    if (err != aErrNone) {
      Log::FPrintf(stdout, Log::DEBUG_APP, "Updater: FailedaDirectory_GetHomeDirectory()==> %d\n", err);
      return nullptr;
    }
    homeDirectory = home;
  }
  char maker[sPathSize];
  aErr err = aDirectory_BuildPath(maker, sizeof(maker), homeDirectory, MAKER_DIRECTORY, nullptr);
  if (err != aErrNone) {
    Log::FPrintf(stdout, Log::DEBUG_APP, "Updater: FailedaDirectory_BuildPath(%s/.tessivar)==> %d\n", homeDirectory,
                 err);
    return nullptr;
  }
  err = aDirectory_Ensure(maker, DIRECTORY_MODE);
  if (err != aErrNone) {
    Log::FPrintf(stdout, Log::DEBUG_APP, "Updater: FailedaDirectory_Ensure(%s)==> %d\n", maker, err);
    return nullptr;
  }
  return std::unique_ptr<UpdaterClass>(new UpdaterClass(maker, STORE_ROOT_NAME));
}

UpdaterItemClass* UpdaterClass::Find(const char* name) const {
  if (name == nullptr) {
    return nullptr;
  }
  for (const auto& item : items) {
    if (item->name == name) {
      return item.get();
    }
  }
  return nullptr;
}

// Eight digits and the terminator fill the buffer. Serial 0xF5849A becomes "00F5849A"; the
// comparison is exact, so a directory named in lower case is not found.
UpdaterItemClass* UpdaterClass::Find(uint32_t serial) const {
  char name[9];
  snprintf(name, sizeof(name), "%08X", serial);
  return Find(name);
}

UpdaterClass* UpdaterClass::FindDevice(uint32_t serial) const {
  UpdaterItemClass* item = Find(serial);
  return item != nullptr ? item->store : nullptr;
}

// Adds without looking for an existing entry, and Find returns the first of two equal names, so
// call Find beforehand. The result is never null; when the directory cannot be made or opened, its
// `store` is.
UpdaterItemClass* UpdaterClass::Create(const char* name) {
  items.emplace_back(new UpdaterItemClass(directoryPath.c_str(), name, 1, 0));
  UpdaterItemClass* item = items.back().get();
  std::string path = BuildPath(directoryPath.c_str(), item->name.c_str(), nullptr);
  if (aDirectory_Ensure(path.c_str(), DIRECTORY_MODE) == aErrNone) {
    item->store = sOpenStore(directoryPath, item->name);
  }
  return item;
}

// Only adds: known entries keep their size and store, entries gone from disk stay, and stores
// further down are not listed again.
aErr UpdaterClass::Refresh() { return ListEntries(); }

aErr UpdaterClass::ListEntries() {
  size_t known = items.size();
  aErr err = aDirectory_List(directoryPath.c_str(), UpdaterFileEnum, this);
  // Every directory newly listed gets its own store, one level deeper.
  for (size_t i = known; i < items.size(); i++) {
    if (items[i]->isDirectory == 1) {
      items[i]->store = sOpenStore(directoryPath, items[i]->name);
    }
  }
  return err;
}

bool UpdaterFileEnum(const aDirectoryListData* entry, void* ref) {
  UpdaterClass* store = static_cast<UpdaterClass*>(ref);
  if (entry == nullptr || entry->path == nullptr || store == nullptr) {
    return true;
  }
  Log::FPrintf(stdout, sStore, "Callback UpdaterFileEnum([%s], %d, %08X)\n", entry->path,
               static_cast<int>(entry->size), static_cast<unsigned>(reinterpret_cast<uintptr_t>(store)));
  // The name is what follows the store's directory and its separator.
  const char* name = entry->path;
  const std::string& prefix = store->directoryPath;
  // With directory "/h/updater", the path "/h/updater/00F5849A" loses 10 characters and then the
  // separator. A path without that prefix is taken as the name itself.
  if (strncmp(name, prefix.c_str(), prefix.size()) == 0) {
    name += prefix.size();
    if (name[0] == aDIR_PATH_SEP[0]) {
      name++;
    }
  }
  // Skipping known names is what lets Refresh run repeatedly without duplicates.
  if (name[0] == '.' || store->Find(name) != nullptr) {
    return true;
  }
  Log::FPrintf(stdout, sStore, "UpdaterClass: creating updater item for [%s]\n", name);
  store->items.emplace_back(
      new UpdaterItemClass(store->directoryPath.c_str(), name, static_cast<uint8_t>(entry->isDirectory), entry->size));
  return true;
}
