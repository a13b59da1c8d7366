// Settings files of key=value lines.

#include "KeyValueStore.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "Log.h"
#include "RegularFile.h"

const char* const KeyValueStore::DEFAULT_FILENAME = ".settings";

namespace {

using EntryMap = std::map<std::string, std::string>;

// Where a line the reader skipped lies in the file it read.
struct Span {
  off_t start;
  size_t length;
};

// The lines of a file that the reader skipped (too long, or holding a NUL),
// and the line each key was read from, with the file still open: a save
// writes the skipped lines back as they stand, and the line of an entry
// that no key=value line of its own would read back as.
struct Unparsed {
  int fd = -1;
  std::vector<Span> spans;
  std::map<std::string, Span> lines;  // the last line that named the key
};

std::string sTrimmed(const char* begin, const char* end) {
  while (begin < end && isspace(static_cast<unsigned char>(*begin))) {
    begin++;
  }
  while (end > begin && isspace(static_cast<unsigned char>(end[-1]))) {
    end--;
  }
  return std::string(begin, end);
}

std::string sFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string sFormat(const char* format, ...) {
  char text[400];  // "%f" of the largest double fits
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  return text;
}

// One line per entry: a key or value with a line break would make lines of
// its own in the file, so it is refused with a warning.
bool sRefused(const char* key, const std::string& value) {
  const std::string name = key != nullptr ? key : "";
  if (name.find_first_of("\r\n") == std::string::npos && value.find_first_of("\r\n") == std::string::npos) {
    return false;
  }
  Log::FPrintf(stderr, 0, "Warning: setting [%s] not stored: its value holds a line break\n",
               Log::Printable(name).c_str());
  return true;
}

// The system error of a call that failed; never 0, so that it marks the failure.
int sErrno() { return errno != 0 ? errno : EIO; }

void sWarnNotSaved(const std::string& file, int error) {
  Log::FPrintf(stderr, 0, "Warning: could not save the settings file [%s] ==> %d\n",
               Log::Printable(file).c_str(), error);
}

// A new file beside `file` with a name no other save uses, opened for
// writing, with the permission bits `mode` when not negative; its name goes
// to `name`. Null with errno set when none can be made.
FILE* sCreateTemporary(const std::string& file, int mode, std::string* name) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; attempt++) {
    *name = file + ".tmp." + std::to_string(getpid()) + "." + std::to_string(counter++);
    const int fd = open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;  // left by an earlier process of that number
      return nullptr;
    }
    // The new file's bits come from the umask; the file it replaces keeps its own.
    FILE* out = mode >= 0 && fchmod(fd, static_cast<mode_t>(mode)) != 0 ? nullptr : fdopen(fd, "w");
    if (out == nullptr) {
      const int error = errno;
      close(fd);
      unlink(name->c_str());
      errno = error;
    }
    return out;
  }
  errno = EEXIST;
  return nullptr;
}

// Copies lines from the file they were read from to `out`, byte for byte:
// 0, or the error that stopped it (EIO when the file became shorter).
int sCopySpans(int fd, const std::vector<Span>& spans, FILE* out) {
  char chunk[65536];
  for (const Span& span : spans) {
    off_t at = span.start;
    for (size_t left = span.length; left > 0;) {
      const ssize_t n = pread(fd, chunk, std::min(left, sizeof(chunk)), at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return sErrno();
      if (n == 0) return EIO;
      if (fwrite(chunk, 1, static_cast<size_t>(n), out) != static_cast<size_t>(n)) return sErrno();
      at += n;
      left -= static_cast<size_t>(n);
    }
  }
  return 0;
}

// Replaces `file` (named `shown` in messages) by a file of `lines`, then
// the lines `kept` names in the file `fd` was read from, with the same
// permission bits: 0, or the error that left the file as it was.
int sWriteFile(const std::string& file, const std::string& shown, const EntryMap& lines, int fd,
               const std::vector<Span>& kept) {
  struct stat status;
  const int mode = stat(file.c_str(), &status) == 0 ? static_cast<int>(status.st_mode & 07777) : -1;
  std::string temporary;
  errno = 0;
  FILE* out = sCreateTemporary(file, mode, &temporary);
  if (out == nullptr) {
    const int error = sErrno();
    Log::FPrintf(stderr, Log::DEBUG_Attributes,
                 "Attibutes: Error - cannot open attributes file for writting: '%s' (%d)\n", shown.c_str(), error);
    return error;
  }
  int error = 0;
  for (const auto& entry : lines) {
    if (error == 0 && fprintf(out, "%s=%s\n", entry.first.c_str(), entry.second.c_str()) < 0) error = sErrno();
  }
  // Lines kept as they stand follow the entries in their order (the one
  // without a line end was the last).
  if (error == 0 && !kept.empty()) error = sCopySpans(fd, kept, out);
  if (fclose(out) != 0 && error == 0) error = sErrno();
  if (error == 0 && rename(temporary.c_str(), file.c_str()) != 0) error = sErrno();
  if (error != 0) unlink(temporary.c_str());
  return error;
}

// The file `path` names once symbolic links are followed, so that a save
// replaces that file and not the link; the last link may name no file yet.
// 0, or the error that stopped it.
int sFollowLinks(const std::string& path, std::string* file) {
  *file = path;
  for (int hop = 0; hop < 40; hop++) {
    struct stat status;
    if (lstat(file->c_str(), &status) != 0) return errno == ENOENT ? 0 : sErrno();
    if (!S_ISLNK(status.st_mode)) return 0;
    char named[4096];
    const ssize_t length = readlink(file->c_str(), named, sizeof(named));
    if (length < 0) return sErrno();
    if (static_cast<size_t>(length) == sizeof(named)) return ENAMETOOLONG;
    std::string next(named, static_cast<size_t>(length));
    const size_t slash = file->rfind('/');
    if (next[0] != '/' && slash != std::string::npos) next = file->substr(0, slash + 1) + next;
    *file = next;
  }
  return ELOOP;
}

// Waits for the lock of the lock file `path` and holds it: the descriptor,
// or -1 with errno set. The holder removes the file before it lets go (see
// sUnlock), so a lock taken on a file no longer at `path` is tried again.
int sLock(const std::string& path) {
  for (;;) {
    const int fd = OpenRegularFile(path, O_CREAT | O_NOFOLLOW);
    if (fd < 0) return -1;
    int locked;
    while ((locked = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    struct stat held;
    struct stat named;
    int error = 0;
    if (locked != 0 || fstat(fd, &held) != 0) {
      error = errno;
    } else if (lstat(path.c_str(), &named) != 0) {
      if (errno != ENOENT) error = errno;
    } else if (held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      return fd;
    }
    close(fd);
    if (error != 0) {
      errno = error;
      return -1;
    }
  }
}

// Leaves no lock file behind: removed while still held, then let go.
void sUnlock(const std::string& path, int fd) {
  unlink(path.c_str());
  close(fd);
}

// The entry of a line, if it holds one: its key goes to `key`.
bool sParseLine(const std::string& line, EntryMap* into, std::string* key) {
  if (line.size() < 3 || line[0] == '#') {
    return false;
  }
  const char* begin = line.c_str();
  const char* end = begin + line.size();
  const char* equals = strchr(begin, '=');
  if (equals == nullptr) {
    // No value: the whole line names the key.
    *key = sTrimmed(begin, end);
    (*into)[*key] = std::string();
    return true;
  }
  *key = sTrimmed(begin, equals);
  (*into)[*key] = sTrimmed(equals + 1, end);
  return true;
}

// Cuts the text of a settings file into lines as it comes and adds their
// entries: CR, LF and CR LF each end a line. A line keeps its line end, as
// the length rules count it; one longer than the reader takes is skipped,
// and where it lay goes to `skipped` when given; where each key's line lay
// goes to `lines` when given.
class LineReader {
 public:
  LineReader(EntryMap* into, std::vector<Span>* skipped, std::map<std::string, Span>* lines = nullptr)
      : into_(into), skipped_(skipped), lines_(lines) {}

  void Add(const char* bytes, size_t count) {
    for (size_t i = 0; i < count; i++, at_++) {
      const char c = bytes[i];
      if (afterCR_) {
        afterCR_ = false;
        if (c == '\n') {
          Put(c);
          End(at_ + 1);
          continue;
        }
        End(at_);
      }
      Put(c);
      if (c == '\n') {
        End(at_ + 1);
      } else if (c == '\r') {
        afterCR_ = true;
      }
    }
  }

  // The end of the file: a last line without its line end is taken when
  // it would fit with one.
  void Finish() {
    if (line_.empty()) return;
    if (!afterCR_ && line_.size() >= KeyValueStore::LINE_LIMIT) tooLong_ = true;
    End(at_);
  }

 private:
  void Put(char c) {
    if (line_.size() < KeyValueStore::LINE_LIMIT) {
      line_.push_back(c);
    } else {
      tooLong_ = true;
    }
  }

  // The line ends before the byte at `end` of the file.
  void End(off_t end) {
    // A line holding a NUL is not text: its key or value would end early.
    if (!tooLong_ && line_.find('\0') == std::string::npos) {
      std::string key;
      if (sParseLine(line_, into_, &key) && lines_ != nullptr) {
        (*lines_)[key] = {start_, static_cast<size_t>(end - start_)};
      }
    } else if (skipped_ != nullptr) {
      skipped_->push_back({start_, static_cast<size_t>(end - start_)});
    }
    start_ = end;
    line_.clear();
    tooLong_ = false;
    afterCR_ = false;
  }

  EntryMap* into_;
  std::vector<Span>* skipped_;
  std::map<std::string, Span>* lines_;
  off_t at_ = 0;     // where in the file the next byte lies
  off_t start_ = 0;  // where the line being read began
  std::string line_;
  bool tooLong_ = false;
  bool afterCR_ = false;  // the line ended in CR: an LF next belongs to it
};

// Adds the entries of the regular file `file`: 0, or the error that
// stopped the reading (ENOENT when there is no file). Only the end of the
// file ends it: a read that fails part-way fails it all, so that a save
// never takes a part of the file for the whole. With `unparsed`, the lines
// skipped go there with the file, left open for the caller to close.
int sReadLines(const std::string& file, EntryMap* into, Unparsed* unparsed = nullptr) {
  errno = 0;
  const int fd = OpenRegularFile(file, 0);
  if (fd < 0) return sErrno();
  LineReader lines(into, unparsed != nullptr ? &unparsed->spans : nullptr,
                   unparsed != nullptr ? &unparsed->lines : nullptr);
  char chunk[4096];
  int error = 0;
  for (;;) {
    const ssize_t count = read(fd, chunk, sizeof(chunk));
    if (count > 0) {
      lines.Add(chunk, static_cast<size_t>(count));
    } else if (count == 0) {
      lines.Finish();
      break;
    } else if (errno != EINTR) {
      error = sErrno();
      break;
    }
  }
  if (error == 0 && unparsed != nullptr) {
    unparsed->fd = fd;
  } else {
    close(fd);
  }
  return error;
}

// Whether the line a save writes for the entry, key=value, reads back as
// that entry alone: the same key, and the value without the blanks around
// it (the reader's trimming; "%3d" versions are written so). Not so for a
// key with blanks around it or with "=", a key starting with "#", a line
// too long or too short, a line break or a NUL.
bool sReadsBack(const std::string& key, const std::string& value) {
  const std::string line = key + "=" + value + "\n";
  EntryMap read;
  LineReader reader(&read, nullptr);
  reader.Add(line.data(), line.size());
  reader.Finish();
  return read.size() == 1 && read.begin()->first == key &&
         read.begin()->second == sTrimmed(value.data(), value.data() + value.size());
}

// Splits the entries a save leaves in the file into those written as
// key=value and those kept as the line of `unparsed` they were read from
// (`onFile` holds what those lines read as): such an entry keeps the file's
// value, and one with no such line is not stored. Adds the kept lines to
// `kept` in file order, the skipped lines among them.
void sSplitWritable(EntryMap* entries, const EntryMap& onFile, const Unparsed& unparsed, EntryMap* written,
                    std::vector<Span>* kept) {
  *kept = unparsed.spans;
  for (auto entry = entries->begin(); entry != entries->end();) {
    if (sReadsBack(entry->first, entry->second)) {
      written->insert(*entry);
      ++entry;
      continue;
    }
    const auto line = unparsed.lines.find(entry->first);
    const auto was = onFile.find(entry->first);
    if (line == unparsed.lines.end() || was == onFile.end() || was->second != entry->second) {
      Log::FPrintf(stderr, 0, "Warning: setting [%s] not stored: it would not read back as written\n",
                   Log::Printable(entry->first).c_str());
    }
    if (line == unparsed.lines.end() || was == onFile.end()) {
      entry = entries->erase(entry);
      continue;
    }
    kept->push_back(line->second);
    entry->second = was->second;
    ++entry;
  }
  std::sort(kept->begin(), kept->end(), [](const Span& a, const Span& b) { return a.start < b.start; });
}

}  // namespace

KeyValueStore::KeyValueStore(const char* file) : changed(false) {
  if (file != nullptr) {
    Load(file);
  }
}

bool KeyValueStore::Load(const char* file) {
  EntryMap read;
  const int error = file != nullptr ? sReadLines(file, &read) : EINVAL;
  if (error != 0) {
    Log::FPrintf(stderr, Log::DEBUG_Attributes, "Attibutes: Error - cannot open attributes file: '%s' (%d)\n",
                 file != nullptr ? file : "", error);
    return false;
  }
  for (const auto& entry : read) entries[entry.first] = entry.second;
  base = std::move(read);
  fileName = file;
  baseFile = fileName;
  changed = false;
  return true;
}

bool KeyValueStore::Save(const char* file) {
  if (file != nullptr) {
    fileName = file;
  } else if (fileName.empty()) {
    fileName = DEFAULT_FILENAME;
    Log::FPrintf(stderr, Log::DEBUG_Attributes,
                 "Attibutes: no filename given for attributes, using default:[%s]\n", fileName.c_str());
  }
  // Another run may save this file while this one works: the saves take
  // turns, and each writes the file as it is now with only its own changes.
  // The lines go to a temporary file that then replaces the old one, so an
  // interrupted run leaves the old file or the new one, never half of one.
  std::string target;
  int error = sFollowLinks(fileName, &target);
  if (error != 0) {
    sWarnNotSaved(fileName, error);
    return false;
  }
  const std::string lockName = target + ".lock";
  errno = 0;
  const int lock = sLock(lockName);
  if (lock < 0) {
    error = sErrno();
    Log::FPrintf(stderr, Log::DEBUG_Attributes,
                 "Attibutes: Error - cannot open attributes file for writting: '%s' (%d)\n", lockName.c_str(), error);
    sWarnNotSaved(fileName, error);
    return false;
  }

  EntryMap merged;
  Unparsed unparsed;
  error = sReadLines(target, &merged, &unparsed);
  if (error == ENOENT) error = 0;  // a first save
  if (error == 0) {
    const EntryMap onFile = merged;
    static const EntryMap kNone;
    const EntryMap& loaded = baseFile == fileName ? base : kNone;
    for (const auto& entry : entries) {
      auto was = loaded.find(entry.first);
      if (was != loaded.end() && was->second == entry.second) continue;  // not changed here
      // An empty key new to this store (a getter's look-up adds one) does
      // not hide a value another run saved.
      if (was == loaded.end() && entry.second.empty() && merged.count(entry.first) != 0) continue;
      merged[entry.first] = entry.second;
    }
    for (const auto& entry : loaded) {
      if (entries.count(entry.first) == 0) merged.erase(entry.first);
    }
    EntryMap written;
    std::vector<Span> kept;
    sSplitWritable(&merged, onFile, unparsed, &written, &kept);
    error = sWriteFile(target, fileName, written, unparsed.fd, kept);
  }
  if (unparsed.fd >= 0) close(unparsed.fd);
  sUnlock(lockName, lock);
  if (error != 0) {
    sWarnNotSaved(fileName, error);
    return false;
  }
  entries = merged;
  base = std::move(merged);
  baseFile = fileName;
  changed = false;
  return true;
}

const char* KeyValueStore::operator[](const char* key) const {
  if (key == nullptr) {
    return nullptr;
  }
  auto found = entries.find(key);
  return found != entries.end() ? found->second.c_str() : nullptr;
}

std::string& KeyValueStore::Slot(const char* key) { return entries[key != nullptr ? key : ""]; }

int KeyValueStore::GetInt(const char* key, int defaultValue) {
  const std::string& value = Slot(key);
  return value.empty() ? defaultValue : static_cast<int>(strtol(value.c_str(), nullptr, 10));
}

unsigned KeyValueStore::GetHex(const char* key, unsigned defaultValue) {
  const std::string& value = Slot(key);
  return value.empty() ? defaultValue : static_cast<unsigned>(strtoll(value.c_str(), nullptr, 16));
}

bool KeyValueStore::GetBOOL(const char* key, bool defaultValue) {
  const std::string& value = Slot(key);
  return value.empty() ? defaultValue : strtol(value.c_str(), nullptr, 10) != 0;
}

double KeyValueStore::GetDouble(const char* key, double defaultValue) {
  const std::string& value = Slot(key);
  return value.empty() ? defaultValue : atof(value.c_str());
}

std::string KeyValueStore::GetString(const char* key, const char* defaultValue) const {
  const char* value = (*this)[key];
  if (value != nullptr) {
    return value;
  }
  return defaultValue != nullptr ? defaultValue : "";
}

bool KeyValueStore::SetText(const char* key, const std::string& text) {
  if (sRefused(key, text)) return false;
  std::string& value = Slot(key);
  if (value != text) {
    value = text;
    changed = true;
  }
  return true;
}

bool KeyValueStore::Add(const char* key, int value) { return SetText(key, sFormat("%d", value)); }

bool KeyValueStore::Add(const char* key, double value) { return SetText(key, sFormat("%f", value)); }

bool KeyValueStore::Add(const char* key, const char* value) {
  return SetText(key, value != nullptr ? value : "");
}

bool KeyValueStore::AddHex(const char* key, unsigned value) { return SetText(key, sFormat("0x%08X", value)); }

bool KeyValueStore::Add(const char* key, std::string& value) {
  if (sRefused(key, value)) return false;
  Slot(key) = value;
  return true;
}

bool KeyValueStore::Add(const KeyValueStore& other) {
  for (const auto& entry : other.entries) {
    entries[entry.first] = entry.second;
    changed = true;
  }
  return true;
}

bool KeyValueStore::Clear() {
  entries.clear();
  changed = true;
  return true;
}
