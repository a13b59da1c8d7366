// The per-user update store under a temporary home: the tree
// .tessivar/updater/XXXXXXXX/{.settings,.history,NAME.bird} and RECOVER/.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "BuildPath.h"
#include "UpdaterClass.h"
#include "read_all.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Drives the store through its public classes and compares the result with the real directory
// tree. A test either prepares files first and then opens the root, or opens it and lets Create,
// Save, Log and Write_Birdfile change the disk. The root owns a list of items, and an item for a
// usable directory owns a nested store with its own settings, history and items. The in-memory
// list reflects the disk at opening time, and files added later show up after Refresh.
void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class UpdaterStore : public ::testing::Test {
 protected:
  std::unique_ptr<UpdaterClass> Open() { return UpdaterClass::OpenRoot(home_.path().c_str()); }

  TempDir home_;
  // Built from home_, so it must stay declared after it; members are initialised in declaration
  // order.
  std::string root_ = home_ / ".tessivar/updater";
};

TEST_F(UpdaterStore, FirstRunMakesAnEmptyRoot) {
  auto root = Open();
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(root->IsOpen());
  EXPECT_EQ(root->directoryPath, root_);
  EXPECT_TRUE(fs::is_directory(root_));
  EXPECT_EQ(fs::status(home_ / ".tessivar").permissions() & fs::perms::owner_all, fs::perms::owner_all);
  EXPECT_TRUE(root->settings.Entries().empty());
  EXPECT_TRUE(root->history.IsOpen());
  EXPECT_TRUE(fs::exists(root_ + "/.history"));
  EXPECT_TRUE(root->items.empty());

  // Settings are saved into the store, never into the current directory.
  EXPECT_EQ(root->settings.FileName(), root_ + "/.settings");
  root->settings.Add("LINK_TYPE", "USB");
  ASSERT_TRUE(root->settings.Save());
  EXPECT_EQ(ReadAll(root_ + "/.settings"), "LINK_TYPE=USB\n");
}

TEST_F(UpdaterStore, ListsDevicesFilesAndRecoveryButNoDotNames) {
  fs::create_directories(root_ + "/40F5849A");
  fs::create_directories(root_ + "/RECOVER");
  fs::create_directories(root_ + "/.hidden");
  fs::create_directories(root_ + "/1a2b");
  WriteAll(root_ + "/0000ABCD", "plain");
  WriteAll(root_ + "/.settings", "LAST=1\n");
  WriteAll(root_ + "/40F5849A/.settings", "MODEL_NAME=Ovra4\nSERIAL_NUMBER=0x40F5849A\n");
  WriteAll(root_ + "/40F5849A/99528558.bird", "0123456789");

  auto root = Open();
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(root->settings["LAST"], "1");
  // The four are 40F5849A, RECOVER, 1a2b and the plain file 0000ABCD; names that begin with a dot
  // are left out.
  ASSERT_EQ(root->items.size(), 4u);
  for (const auto& item : root->items) {
    EXPECT_NE(item->name[0], '.');
    EXPECT_EQ(item->parentPath, root_);
  }

  // A numeric search is turned into eight upper-case hex digits, so 0xABCD looks for "0000ABCD".
  // That is why 0x1A2B below misses the directory "1a2b", which can still be found by its text.
  UpdaterItemClass* file = root->Find(0xABCD);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->name, "0000ABCD");
  EXPECT_EQ(file->isDirectory, 0);
  EXPECT_EQ(file->fileSize, 5u);
  EXPECT_EQ(file->store, nullptr);
  EXPECT_EQ(root->FindDevice(0xABCD), nullptr) << "a plain file is no known device";

  UpdaterClass* device = root->FindDevice(0x40F5849A);
  ASSERT_NE(device, nullptr);
  EXPECT_STREQ(device->settings["MODEL_NAME"], "Ovra4");
  // The second argument differs from the stored serial, so a fallback to it could not pass for a
  // parsed value.
  EXPECT_EQ(device->settings.GetHex("SERIAL_NUMBER", 0x7FFFFFFF), 0x40F5849Au);
  ASSERT_EQ(device->items.size(), 1u) << ".settings and .history are not entries";
  EXPECT_EQ(device->items[0]->name, "99528558.bird");
  EXPECT_EQ(device->items[0]->fileSize, 10u);
  EXPECT_TRUE(fs::exists(root_ + "/40F5849A/.history"));

  ASSERT_NE(root->Find("RECOVER"), nullptr);
  EXPECT_NE(root->Find("RECOVER")->store, nullptr);
  EXPECT_EQ(root->Find(0x1A2B), nullptr) << "names are upper-case eight digits";
  EXPECT_NE(root->Find("1a2b"), nullptr);
  EXPECT_EQ(root->Find(".hidden"), nullptr);
  EXPECT_EQ(root->Find(static_cast<const char*>(nullptr)), nullptr);
}

TEST_F(UpdaterStore, CreateAddsEntriesAndReportsFailuresByAMissingStore) {
  // The comma operator creates the directories first and then yields the path, so the parent
  // exists before the file is written.
  WriteAll((fs::create_directories(root_), root_ + "/0000ABCD"), "plain");
  auto root = Open();
  ASSERT_NE(root, nullptr);

  UpdaterItemClass* created = root->Create("00001234");
  ASSERT_NE(created, nullptr);
  ASSERT_NE(created->store, nullptr);
  EXPECT_EQ(created->isDirectory, 1);
  EXPECT_EQ(created->fileSize, 0u);
  EXPECT_TRUE(fs::is_directory(root_ + "/00001234"));
  EXPECT_EQ(root->FindDevice(0x1234), created->store);

  // A second entry for the same name is appended. Lookups return the first one, so callers that
  // want one entry per device must search before they create.
  UpdaterItemClass* again = root->Create("00001234");
  EXPECT_NE(again, created) << "no check for a listed name";
  EXPECT_EQ(root->Find(0x1234), created) << "Find returns the first";

  // Create returns an item even when the directory cannot be made, and that item stays in the
  // list. The null store is the sign of failure, so check it before using the result.
  UpdaterItemClass* failed = root->Create("0000ABCD");
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->store, nullptr) << "a file of that name is no directory";
  EXPECT_EQ(root->items.back().get(), failed);
  EXPECT_EQ(root->FindDevice(0xABCD), nullptr);
}

TEST_F(UpdaterStore, DeviceSettingsAndHistoryRoundTrip) {
  {
    // The inner scope closes the store before its files are read back, so the checks see what is
    // on disk and not what is held in memory.
    auto root = Open();
    ASSERT_NE(root, nullptr);
    UpdaterClass* device = root->Create("40F5849A")->store;
    ASSERT_NE(device, nullptr);
    device->settings.Add("LINK_TYPE", "TCPIP");
    device->settings.AddHex("SERIAL_NUMBER", 0x40F5849A);
    ASSERT_TRUE(device->settings.Save());
    device->history.Log(0u, "%s", "Created device entry");
    device->history.Log(0u, "Updated to %s", "99528558");
  }
  EXPECT_EQ(ReadAll(root_ + "/40F5849A/.settings"), "LINK_TYPE=TCPIP\nSERIAL_NUMBER=0x40F5849A\n");
  const std::string stamp = "[0-9]{4}:[0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{2}";
  std::regex lines(stamp + " \\| Created device entry\n" + stamp + " \\| Updated to 99528558\n");
  EXPECT_TRUE(std::regex_match(ReadAll(root_ + "/40F5849A/.history"), lines));

  auto root = Open();
  UpdaterClass* device = root->FindDevice(0x40F5849A);
  ASSERT_NE(device, nullptr);
  EXPECT_STREQ(device->settings["LINK_TYPE"], "TCPIP");
  char line[128];
  ASSERT_NE(device->history.ReadFirstLine(line, sizeof(line)), nullptr);
  EXPECT_NE(std::string(line).find("Created device entry"), std::string::npos);
}

TEST_F(UpdaterStore, WritesBirdFilesIntoTheEntryDirectory) {
  auto root = Open();
  UpdaterItemClass* entry = root->Create("RECOVER");
  const uint8_t bytes[] = {'b', 'i', 'r', 'd', 1, 1, 0, 9};
  ASSERT_EQ(entry->Write_Birdfile("99528558.bird", bytes, sizeof(bytes)), aErrNone);
  EXPECT_EQ(ReadAll(root_ + "/RECOVER/99528558.bird"), std::string(reinterpret_cast<const char*>(bytes), 8));

  // Missing data or a null name counts as not found, while a name that is empty or leads out of
  // the directory is a parameter error. The order of the checks matters little here, since each
  // case breaks one rule.
  struct Case {
    const char* name;
    const char* fileName;
    const uint8_t* data;
    aErr expected;
  } const cases[] = {
      {"no data", "x.bird", nullptr, aErrNotFound},
      {"no name", nullptr, bytes, aErrNotFound},
      {"leaves the directory", "../escape.bird", bytes, aErrParam},
      {"parent", "..", bytes, aErrParam},
      {"empty name", "", bytes, aErrParam},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(entry->Write_Birdfile(c.fileName, c.data, sizeof(bytes)), c.expected);
  }
  EXPECT_FALSE(fs::exists(root_ + "/escape.bird"));

  // Constructing an item directly does not create its directory, so the write has nowhere to go.
  UpdaterItemClass orphan(root_.c_str(), "00000000", 1, 0);
  EXPECT_EQ(orphan.Write_Birdfile("1.bird", bytes, sizeof(bytes)), aErrNotFound) << "no such directory";
}

TEST_F(UpdaterStore, RefreshAddsOnlyNewNames) {
  auto root = Open();
  root->Create("00000001");
  fs::create_directories(root_ + "/00000002");
  // 00000001 is already listed and must not appear twice; 00000002 was made behind the store's
  // back and is picked up. The second call finds nothing new.
  EXPECT_EQ(root->Refresh(), aErrNone);
  ASSERT_EQ(root->items.size(), 2u);
  EXPECT_NE(root->FindDevice(2), nullptr);
  EXPECT_EQ(root->Refresh(), aErrNone);
  EXPECT_EQ(root->items.size(), 2u);
}

TEST_F(UpdaterStore, RootThatIsNotADirectoryHoldsNothing) {
  fs::create_directories(home_ / ".tessivar");
  WriteAll(root_, "a file");
  auto root = Open();
  // Two failures are told apart: a root path that is a file still gives an object, one that is not
  // open and holds nothing, while a .tessivar that cannot be made gives null. Callers need both
  // checks.
  ASSERT_NE(root, nullptr);
  EXPECT_FALSE(root->IsOpen());
  EXPECT_FALSE(root->history.IsOpen());
  EXPECT_TRUE(root->items.empty());
  EXPECT_EQ(root->FindDevice(1), nullptr);

  TempDir other;
  WriteAll(other / ".tessivar", "a file");
  EXPECT_EQ(UpdaterClass::OpenRoot(other.path().c_str()), nullptr) << ".tessivar cannot be made";
}

TEST(UpdaterBuildPath, JoinsWithSlashes) {
  // The arguments are variadic and end at nullptr; leaving it out would make the function read
  // past the last argument.
  EXPECT_EQ(BuildPath("dir", nullptr), "dir");
  EXPECT_EQ(BuildPath("dir", "name", nullptr), "dir/name");
  EXPECT_EQ(BuildPath("/r", "40F5849A", "1.bird", nullptr), "/r/40F5849A/1.bird");
}

}  // namespace
