// Symbol tables, settings files, argument splitting and aSettings.

#include <string.h>

#include <list>
#include <string>

#include "aKorvane2/aSettingFile.h"
#include "aKorvane2/aSettings.h"
#include "aKorvane2/aSymbolTable.h"
#include "aKorvane2/vqnException.h"
#include "fw_support.h"

namespace {

using FwSymbolTable = FwLib;

// `last` holds a copy of the released text, so it can be compared after the value itself has gone.
struct Released {
  int count = 0;
  std::string last;
};

// Suits only values that are C strings, and never null, since a std::string cannot be assigned
// from a null pointer. It frees nothing, which is why the test can store arrays from its own
// stack.
aErr release(void* value, void* reference) {
  Released* released = static_cast<Released*>(reference);
  ++released->count;
  released->last = static_cast<const char*>(value);
  return aErrNone;
}

TEST_F(FwSymbolTable, InsertFindSetDestroy) {
  aSymbolTableRef table = nullptr;
  ASSERT_EQ(aErrNone, AERR(aSymbolTable_Create(lib, &table, ERR)));
  Released released;
  char one[] = "one", two[] = "two", three[] = "three";
  EXPECT_EQ(aErrNone, AERR(aSymbolTable_Insert(lib, table, "m", one, release, &released, ERR)));
  EXPECT_EQ(aErrNone, AERR(aSymbolTable_Insert(lib, table, "a", two, release, &released, ERR)));
  // A refused insertion leaves the value with the caller: `three` is not released here, as the
  // final count confirms.
  EXPECT_EQ(aErrDuplicate, AERR(aSymbolTable_Insert(lib, table, "m", three, release, &released, ERR)));
  void* value = nullptr;
  EXPECT_EQ(aErrNone, AERR(aSymbolTable_Find(lib, table, "m", &value, ERR)));
  EXPECT_EQ(one, value);
  EXPECT_EQ(aErrNotFound, AERR(aSymbolTable_Find(lib, table, "z", &value, ERR)));
  // Replacing a value releases the old one through the procedure stored with it. Set never adds a
  // key, so the call for "z" fails and releases nothing.
  EXPECT_EQ(aErrNone, AERR(aSymbolTable_Set(lib, table, "m", three, release, &released, ERR)));
  EXPECT_EQ(1, released.count);
  EXPECT_EQ("one", released.last);
  EXPECT_EQ(aErrNotFound, AERR(aSymbolTable_Set(lib, table, "z", three, release, &released, ERR)));
  // Keys: 47 characters are kept whole, 48 refused.
  std::string key47(47, 'k');
  std::string key48(48, 'k');
  EXPECT_EQ(aErrNone, AERR(aSymbolTable_Insert(lib, table, key47.c_str(), nullptr, nullptr, nullptr, ERR)));
  EXPECT_EQ(aErrRange, AERR(aSymbolTable_Insert(lib, table, key48.c_str(), nullptr, nullptr, nullptr, ERR)));
  // A null value pointer turns Find into a plain test for presence. The 48-character key begins
  // with the stored 47-character one, so a lookup that cut long keys short would wrongly find it.
  EXPECT_EQ(aErrNone, AERR(aSymbolTable_Find(lib, table, key47.c_str(), nullptr, ERR)));
  EXPECT_EQ(aErrNotFound, AERR(aSymbolTable_Find(lib, table, key48.c_str(), nullptr, ERR)));
  // Values without a procedure are freed.
  EXPECT_EQ(aErrNone, AERR(aSymbolTable_Insert(lib, table, "heap", strdup("x"), nullptr, nullptr, ERR)));
  EXPECT_EQ(aErrNone, AERR(aSymbolTable_Destroy(lib, table, ERR)));
  // Three releases in all: "one" when it was replaced, then "two" and "three" when the table was
  // destroyed. The entries inserted without a procedure do not count.
  EXPECT_EQ(3, released.count);
}

TEST_F(FwSymbolTable, ManySortedKeys) {
  aSymbolTableRef table = nullptr;
  ASSERT_EQ(0, aSymbolTable_Create(lib, &table, nullptr));
  // The same buffer serves for every key, so the table has to keep its own copy of each; otherwise
  // later insertions would change the earlier keys.
  char key[16];
  // Four digits make the keys arrive in ascending order. In a plain binary tree that gives a chain
  // 1000 entries deep, the hardest shape for finding the last key and for destroying the table.
  for (int i = 0; i < 1000; ++i) {
    snprintf(key, sizeof key, "key%04d", i);
    ASSERT_EQ(0, aSymbolTable_Insert(lib, table, key, nullptr, nullptr, nullptr, nullptr));
  }
  EXPECT_EQ(aErrNone, AERR(aSymbolTable_Find(lib, table, "key0999", nullptr, ERR)));
  EXPECT_EQ(aErrNone, AERR(aSymbolTable_Destroy(lib, table, ERR)));
}

class FwSettings : public FwSandbox {
 protected:
  // The caller owns the returned settings and destroys them. The check is an EXPECT because ASSERT
  // macros cannot be used in a function that returns a value.
  aSettingFileRef load(const std::string& content) {
    writeFile("test.cfg", content);
    aSettingFileRef settings = nullptr;
    EXPECT_EQ(aErrNone, AERR(aSettingFile_Create(lib, "test.cfg", &settings, ERR)));
    return settings;
  }
  // The default "<absent>" tells a missing key from a stored value. Returning a std::string copies
  // the text, so the result stays usable after the key is replaced or the settings are destroyed.
  std::string text(aSettingFileRef settings, const char* key) {
    const char* value = nullptr;
    EXPECT_EQ(0, aSettingFile_GetString(lib, settings, key, &value, "<absent>", nullptr));
    return value;
  }
};

TEST_F(FwSettings, FileFormat) {
  std::string longValue(200, 'v');
  // The lines end in LF, CR LF, a lone CR, or simply the end of the file. Blanks, tabs and an
  // equals sign all separate key from value, and blanks around either are dropped.
  aSettingFileRef settings = load(
      "  # comment\n"
      "name   Motor 1  \n"
      "name=other\n"
      "baudrate=9600\r\n"
      "speed 9600\r"
      "depth = 9600\n"
      "\tindented\t=\t x = y \n"
      "lonely\n"
      "separated = \t \n"
      "long " + longValue + "\n"
      "last value");
  // The first line for a key wins, so "other" is ignored, and the blank inside the value survives.
  EXPECT_EQ("Motor 1", text(settings, "name"));
  EXPECT_EQ("9600", text(settings, "baudrate"));
  EXPECT_EQ("9600", text(settings, "speed"));
  EXPECT_EQ("9600", text(settings, "depth"));
  // Only the first equals sign separates; the later one belongs to the value.
  EXPECT_EQ("x = y", text(settings, "indented"));
  // A key followed by nothing, or by separators alone, is not stored at all, so the caller's
  // default applies.
  EXPECT_EQ("<absent>", text(settings, "lonely"));
  EXPECT_EQ("<absent>", text(settings, "separated"));
  EXPECT_EQ("<absent>", text(settings, "#"));
  // An overlong value in a file is cut without an error, leaving 163 of its 200 characters. SetKey
  // treats the same value differently: it answers aErrRange and stores nothing.
  EXPECT_EQ(longValue.substr(0, 163), text(settings, "long"));
  EXPECT_EQ("value", text(settings, "last"));
  EXPECT_EQ(aErrRange, AERR(aSettingFile_SetKey(lib, settings, "long2", longValue.c_str(), ERR)));
  EXPECT_EQ("<absent>", text(settings, "long2"));
  EXPECT_EQ(aErrNone, AERR(aSettingFile_Destroy(lib, settings, ERR)));
}

TEST_F(FwSettings, MissingFileGivesDefaults) {
  aSettingFileRef settings = nullptr;
  // A missing file is no error: the settings are created empty and each getter falls back on its
  // default.
  ASSERT_EQ(aErrNone, AERR(aSettingFile_Create(lib, "absent.cfg", &settings, ERR)));
  int value = 0;
  EXPECT_EQ(aErrNone, AERR(aSettingFile_GetInt(lib, settings, "x", &value, 17, ERR)));
  EXPECT_EQ(17, value);
  EXPECT_EQ(aErrParam, AERR(aSettingFile_GetInt(lib, nullptr, "x", &value, 17, ERR)));
  EXPECT_EQ(aErrParam, AERR(aSettingFile_Create(lib, nullptr, &settings, ERR)));
  aSettingFile_Destroy(lib, settings, nullptr);
}

TEST_F(FwSettings, TypedGetters) {
  aSettingFileRef settings = load(
      "int 0x1F\nbad 12a\nneg -5\nulong 4000000000\nfloat 2.5\nip 10.0.0.1\nbadip 10.0.0.300\n"
      "yes true\nno false\nshout TRUE\n");
  int i = 99;
  EXPECT_EQ(aErrNone, AERR(aSettingFile_GetInt(lib, settings, "int", &i, 0, ERR)));
  EXPECT_EQ(31, i);
  // A value that is present but malformed is an error, not a reason to use the default: `i` keeps
  // 31 from the call before instead of becoming 0.
  EXPECT_EQ(aErrParam, AERR(aSettingFile_GetInt(lib, settings, "bad", &i, 0, ERR)));
  EXPECT_EQ(31, i);
  EXPECT_EQ(aErrNone, AERR(aSettingFile_GetInt(lib, settings, "neg", &i, 0, ERR)));
  EXPECT_EQ(-5, i);
  unsigned long ul = 0;
  // 4000000000 is beyond a signed 32-bit integer, whose largest value is 2147483647.
  EXPECT_EQ(aErrNone, AERR(aSettingFile_GetULong(lib, settings, "ulong", &ul, 0, ERR)));
  EXPECT_EQ(4000000000UL, ul);
  EXPECT_EQ(aErrParam, AERR(aSettingFile_GetULong(lib, settings, "yes", &ul, 0, ERR)));
  float f = 0;
  EXPECT_EQ(aErrNone, AERR(aSettingFile_GetFloat(lib, settings, "float", &f, 0, ERR)));
  EXPECT_FLOAT_EQ(2.5f, f);
  uint32_t ip = 1;
  EXPECT_EQ(aErrNone, AERR(aSettingFile_GetIP4Address(lib, settings, "ip", &ip, 0, ERR)));
  // The first number of the address goes into the highest byte: 10 becomes 0x0A and the final 1
  // the lowest byte.
  EXPECT_EQ(0x0A000001u, ip);
  EXPECT_EQ(aErrParse, AERR(aSettingFile_GetIP4Address(lib, settings, "badip", &ip, 0, ERR)));
  EXPECT_EQ(0x0A000001u, ip);
  EXPECT_EQ(aErrParam, AERR(aSettingFile_GetIP4Address(lib, settings, "ip", nullptr, 0, ERR)));
  uint32_t flag = 7;
  // Only lower-case words count here: "TRUE" is not an error but gives the default, just like an
  // absent key. The default 7 is neither true nor false, so it shows which path was taken.
  const struct {
    const char* key;
    uint32_t expected;
  } bools[] = {{"yes", 1}, {"no", 0}, {"shout", 7}, {"absent", 7}};
  for (const auto& b : bools) {
    flag = 0;
    EXPECT_EQ(aErrNone, AERR(aSettingFile_GetBool(lib, settings, b.key, &flag, 7, ERR)));
    EXPECT_EQ(b.expected, flag) << b.key;
  }
  // Unlike a repeated line in a file, SetKey replaces the value already there.
  EXPECT_EQ(aErrNone, AERR(aSettingFile_SetKey(lib, settings, "int", "12", ERR)));
  EXPECT_EQ(aErrNone, AERR(aSettingFile_GetInt(lib, settings, "int", &i, 0, ERR)));
  EXPECT_EQ(12, i);
  std::string key48(48, 'k');
  EXPECT_EQ(aErrRange, AERR(aSettingFile_SetKey(lib, settings, key48.c_str(), "x", ERR)));
  aSettingFile_Destroy(lib, settings, nullptr);
}

TEST_F(FwSettings, ArgumentsOverrideAndConfigReplaces) {
  writeFile("my.cfg", "fromfile yes\nport 1\n");
  aSettingFileRef settings = load("old 1\n");
  vqnList<vqnString> rest;
  const char* argv[] = {"prog", "-v", "file.txt", "-port", "9000", "-config", "\"my.cfg\""};
  // "-v" has a one-character key, so it becomes "true" and "file.txt" stays a plain argument, the
  // only one counted. "-config" drops the old settings and loads the named file without its
  // quotes. "-port" still gives 9000, not the file's 1, although it stands before "-config".
  EXPECT_EQ(1, aArguments_Separate(settings, &rest, 7, argv));
  ASSERT_EQ(1u, rest.count());
  EXPECT_STREQ("file.txt", rest[0]->c_str());
  EXPECT_EQ("<absent>", text(settings, "old"));
  EXPECT_EQ("yes", text(settings, "fromfile"));
  EXPECT_EQ("true", text(settings, "v"));
  EXPECT_EQ("9000", text(settings, "port"));
  EXPECT_EQ("my.cfg", text(settings, "config"));

  // An argument starting with a dash is never taken as a value, so "-5" becomes a key of its own
  // and "speed" is merely "true".
  const char* negative[] = {"prog", "-speed", "-5"};
  EXPECT_EQ(0, aArguments_Separate(settings, nullptr, 3, negative));
  EXPECT_EQ("true", text(settings, "speed"));
  EXPECT_EQ("true", text(settings, "5"));
  // A one-character key never takes a value.
  const char* single[] = {"prog", "-x", "plain", "\"quoted arg\""};
  vqnList<vqnString> others;
  EXPECT_EQ(2, aArguments_Separate(settings, &others, 4, single));
  EXPECT_STREQ("quoted arg", others[1]->c_str());
  EXPECT_EQ("true", text(settings, "x"));
  const char* none[] = {"prog"};
  // The program name is not counted, and the list keeps its two earlier entries: plain arguments
  // are appended, never cleared first.
  EXPECT_EQ(0, aArguments_Separate(settings, &others, 1, none));
  EXPECT_EQ(2u, others.count());
  // Without settings the plain arguments are still counted.
  EXPECT_EQ(1, aArguments_Separate(nullptr, nullptr, 4, argv));
  aSettingFile_Destroy(lib, settings, nullptr);
}

TEST_F(FwSettings, ClassWrapper) {
  writeFile("class.cfg", "flag true\ncount 42\nbig 4294967297\nratio 0.5\nhost 1.2.3.4\nname box\nbad 12a\n");
  aSettings settings("class.cfg");
  bool flag = false;
  EXPECT_EQ(aErrNone, settings.getBool("flag", flag, false));
  EXPECT_TRUE(flag);
  int count = 0;
  EXPECT_EQ(aErrNone, settings.getInt32("count", count, 0));
  EXPECT_EQ(42, count);
  // As with the C functions, a malformed value leaves the variable alone, while an absent key
  // stores the default.
  EXPECT_EQ(aErrParam, settings.getInt32("bad", count, 0));
  EXPECT_EQ(42, count);
  EXPECT_EQ(aErrNone, settings.getInt32("absent", count, 5));
  EXPECT_EQ(5, count);
  unsigned int big = 0;
  // 4294967297 is 2^32 + 1, so only the 1 is left in 32 bits, and no error reports the loss.
  EXPECT_EQ(aErrNone, settings.getUInt32("big", big, 0));
  EXPECT_EQ(1u, big);  // cut to 32 bits
  float ratio = 0;
  EXPECT_EQ(aErrNone, settings.getFloat("ratio", ratio, 0));
  EXPECT_FLOAT_EQ(0.5f, ratio);
  unsigned int host = 0;
  EXPECT_EQ(aErrNone, settings.getIP4Address("host", host, 0));
  EXPECT_EQ(0x01020304u, host);
  char* name = nullptr;
  EXPECT_EQ(aErrNone, settings.getString("name", name, "none"));
  EXPECT_STREQ("box", name);
  EXPECT_EQ(aErrNone, settings.setKey("name", "crate"));
  EXPECT_EQ(aErrNone, settings.getString("name", name, "none"));
  EXPECT_STREQ("crate", name);
  std::list<std::string> rest{"first"};
  const char* argv[] = {"prog", "a", "-count", "7", "b"};
  // The result is an error code here, not the number of plain arguments as with
  // aArguments_Separate. "7" goes to "count", whose key is longer than one character, and the
  // others are added after "first".
  EXPECT_EQ(aErrNone, settings.separateArguments(5, argv, rest));
  EXPECT_EQ((std::list<std::string>{"first", "a", "b"}), rest);
  EXPECT_EQ(aErrNone, settings.getInt32("count", count, 0));
  EXPECT_EQ(7, count);
}

}  // namespace
