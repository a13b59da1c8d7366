#pragma once
// Settings of one store directory: text keys with text values, kept in key
// order and read from and written to a ".settings" file of key=value lines.

#include <map>
#include <string>

class KeyValueStore {
 public:
  static const char* const DEFAULT_FILENAME;
  // Longest line the reader takes, its line end (CR, LF or CR LF) included;
  // longer lines, and lines holding a NUL, are skipped (and kept by a save).
  static const size_t LINE_LIMIT = 2047;

  explicit KeyValueStore(const char* file = nullptr);
  ~KeyValueStore() {}

  // Adds the file's entries to those held; false, holding what it held,
  // when the file does not open, is not a regular file or fails to read.
  bool Load(const char* file);
  // Writes file, or the remembered file name when null: the file as it is
  // now with the keys this store set or removed since it last loaded or
  // saved that file (every key held when it did neither); the file's lines
  // the reader skips follow the entries as they stand. An entry goes out as
  // key=value only when the reader reads that back as the same key and
  // value (blanks around the value aside); else it stays the line it was
  // read from, and one set here in such a form is not stored, with a
  // warning. Afterwards the store holds what was written. Savers of one
  // file take turns through a lock file beside it; a symbolic link is
  // written through to its file, and the file keeps its permission bits.
  // Fails, writing nothing, when the file cannot be read whole or the file
  // or its lock is not a regular file.
  bool Save(const char* file = nullptr);

  // The value, or null when the key is absent.
  const char* operator[](const char* key) const;

  // An absent key is added with an empty value; an empty value gives the default.
  int GetInt(const char* key, int defaultValue);
  unsigned GetHex(const char* key, unsigned defaultValue);
  bool GetBOOL(const char* key, bool defaultValue);
  double GetDouble(const char* key, double defaultValue);
  // The stored value even when empty, else the default; adds nothing.
  std::string GetString(const char* key, const char* defaultValue) const;

  bool Add(const char* key, int value);
  bool Add(const char* key, double value);
  bool Add(const char* key, const char* value);
  bool AddHex(const char* key, unsigned value);
  bool Add(const char* key, std::string& value);
  bool Add(const KeyValueStore& other);
  bool Clear();

  // Where Save writes when given no file.
  void SetFileName(const char* file) { fileName = file != nullptr ? file : ""; }
  const std::string& FileName() const { return fileName; }
  bool Changed() const { return changed; }
  const std::map<std::string, std::string>& Entries() const { return entries; }

 private:
  // Inserts an absent key with an empty value; the stored value.
  std::string& Slot(const char* key);
  bool SetText(const char* key, const std::string& text);

  std::string fileName;
  std::map<std::string, std::string> entries;
  bool changed;
  // The entries of file baseFile as last loaded or saved: what a save
  // compares the held entries with to find this store's own changes.
  std::map<std::string, std::string> base;
  std::string baseFile;
};
