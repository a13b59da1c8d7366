// The LPC boot-loader client against the simulated boot loader on a
// pseudo-terminal: codec and tables, the handshake, a whole flash
// programming run, and the faults a damaged or vanishing device shows.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include <string>
#include <vector>

#include "Log.h"
#include "NXPSerialClass.h"
#include "lpc_isp_sim.h"

namespace {

using bootsim::LpcFaults;
using bootsim::LpcIspSim;

// Tests NXPSerialClass first through its static functions, then over a pseudo-terminal to a
// simulated boot loader that the fixture starts with chosen faults. The calls keep the boot
// loader's order: Sync first, then Unlock, and a Prepare of the sectors ahead of each Erase or
// CopyToFlash. Results are checked on both sides, in the client's return codes and printed
// messages and in the simulator's flash, command list and jump flag. The client also has to follow
// the echo setting, so several tests run with it on and off.
TEST(NXPSerialCodec, UuencodeLines) {
  // The first character is the byte count plus 32, so 3 gives #. Three bytes split into four 6-bit
  // values, each plus 32: abc is 24, 22, 9, 35 and gives 86)C. A value of 0 is written as a
  // backquote, not as a blank.
  struct Case {
    std::vector<uint8_t> bytes;
    std::string line;
  } cases[] = {
      {{'a', 'b', 'c'}, "#86)C"},
      {{0, 0, 0}, "#````"},
      {{0xFF}, "!_P``"},
  };
  for (const Case& c : cases) {
    char line[80];
    EXPECT_EQ(NXPSerialClass::uuencode(line, c.bytes.data(), static_cast<unsigned>(c.bytes.size())), c.bytes.size());
    EXPECT_EQ(std::string(line), c.line);
    uint8_t back[45] = {};
    ASSERT_EQ(NXPSerialClass::uudecode(back, sizeof(back), line), c.bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(back, back + c.bytes.size()), c.bytes);
  }
  // Longer input is cut at 45 bytes, and the count character is M.
  std::vector<uint8_t> many(100, 0x5A);
  // 45 bytes become 60 characters, which with the count character and the terminator take 62 of
  // the 80. The count character is 45 + 32 = 77, an M.
  char line[80];
  EXPECT_EQ(NXPSerialClass::uuencode(line, many.data(), 100), 45u);
  EXPECT_EQ(line[0], 'M');
  // A count above the room given, or a line cut short, decodes nothing past it.
  uint8_t small[2];
  // The line announces 3 bytes and there is room for 2, so nothing is decoded, not even the part
  // that would fit.
  EXPECT_EQ(NXPSerialClass::uudecode(small, sizeof(small), "#86)C"), 0u);
  uint8_t room[45];
  // The count character & announces 6 bytes, but just one group of four characters follows, which
  // yields 3.
  EXPECT_EQ(NXPSerialClass::uudecode(room, sizeof(room), "&86)C"), 3u);
}

// The addresses fit sectors of 4 KiB below 0x10000 and of 32 KiB from there on: 0x7FFFF lies in
// sector 16 + 13 = 29. Copy lengths round up to 256, 512, 1024 or 4096, so 1025 already needs
// 4096, and 4097 comes back unchanged because no length is large enough.
TEST(NXPSerialCodec, SectorsCopyLengthsAndErrorTexts) {
  struct {
    unsigned address, sector;
  } sectors[] = {{0, 0}, {0x0000FFFF, 15}, {0x00010000, 16}, {0x0007FFFF, 29}, {0x00080000, 30}};
  for (const auto& s : sectors) EXPECT_EQ(NXPSerialClass::SectorFromAddress(s.address), s.sector) << s.address;
  struct {
    unsigned n, length;
  } lengths[] = {{1, 256}, {256, 256}, {257, 512}, {1000, 1024}, {1025, 4096}, {4096, 4096}, {4097, 4097}};
  for (const auto& l : lengths) EXPECT_EQ(NXPSerialClass::CopyLength(l.n), l.length) << l.n;
  EXPECT_STREQ(NXPSerialClass::GetErrorText("19"), "CODE_READ_PROTECTION_ENABLED");
  EXPECT_STREQ(NXPSerialClass::GetErrorText("25"), "Unknown error");
  EXPECT_STREQ(NXPSerialClass::GetErrorText("-1"), "Unknown error");
}

class NXPSerialSim : public ::testing::Test {
 protected:
  void SetUp() override {
    // The mask is static and shared with other tests, so TearDown puts it back.
    saved_ = Log::package_bitmask;
    // Setting NXP_TRACE in the environment, even to nothing, selects the other package mask, since
    // only its presence is tested.
    Log::ActivatePackage(getenv("NXP_TRACE") ? 0x7000 : Log::DEBUG_NXPSerial);
  }
  void TearDown() override { Log::package_bitmask = saved_; }

  // Can be called repeatedly in one test; each call replaces both the simulator and the client, so
  // neither faults nor echo state carry over.
  void Start(const LpcFaults& faults = LpcFaults()) {
    sim_.reset(new LpcIspSim(faults));
    ASSERT_FALSE(sim_->path().empty());
    client_.reset(new NXPSerialClass());  // a fresh client starts with echo on, as the device does
    ASSERT_EQ(client_->Connect(sim_->path().c_str(), 115200), aErrNone);
  }

  std::unique_ptr<LpcIspSim> sim_;
  // Declared after sim_ and so destroyed before it, which lets the client go while its port still
  // exists. It exists from the start for tests that connect without Start().
  std::unique_ptr<NXPSerialClass> client_{new NXPSerialClass()};
  uint32_t saved_ = 0;
};

TEST_F(NXPSerialSim, ConnectPicksTheTableSpeed) {
  LpcIspSim sim;
  // A speed that is not in the table is replaced: 100000 becomes 115200 and 0 becomes 2400, while
  // 1000000 falls back to 9600 and not to a fast speed.
  struct {
    unsigned asked, used;
  } cases[] = {{100000, 115200}, {1000000, 9600}, {9600, 9600}, {0, 2400}};
  for (const auto& c : cases) {
    // The same client connects again without a Disconnect in between.
    ASSERT_EQ(client_->Connect(sim.path().c_str(), c.asked), aErrNone);
    EXPECT_EQ(client_->BaudRate(), c.used) << c.asked;
    EXPECT_EQ(std::string(client_->PortName()), sim.path());
  }
  testing::internal::CaptureStdout();
  EXPECT_NE(client_->Connect("/nonexistent/port", 115200), aErrNone);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Error Creating Serial [/nonexistent/port]"), std::string::npos);
}

TEST_F(NXPSerialSim, SyncReadsTheIdentifierAndVersions) {
  Start();
  // Includes a small word and the largest 32-bit word, so that neither padding nor a sign can
  // distort the reading.
  const uint32_t id[4] = {0x12345678, 0x9ABCDEF0, 7, 0xFFFFFFFF};
  sim_->SetDeviceId(id);
  ASSERT_EQ(client_->Sync(), aErrNone);
  EXPECT_EQ(sim_->CrystalLine(), "14746");
  // With the echo on, the device sends each command back ahead of its answer, and the client has
  // to skip that copy; with it off there is none to skip.
  for (bool echo : {true, false}) {
    ASSERT_EQ(client_->SetEcho(echo), aErrNone);
    EXPECT_EQ(client_->Echo(), echo);
    ASSERT_EQ(client_->GetDeviceID(), aErrNone);
    for (int i = 0; i < 4; i++) EXPECT_EQ(client_->DeviceID()[i], id[i]) << i << " echo " << echo;
    uint8_t major = 0, minor = 0;
    ASSERT_EQ(client_->GetBootLoaderVersion(&major, &minor), aErrNone);
    EXPECT_EQ(major, 4);
    EXPECT_EQ(minor, 3);
    int64_t part = 0;
    ASSERT_EQ(client_->GetPartNumber(&part), aErrNone);
    EXPECT_EQ(part, 637615927);
  }
}

// The recovery's order of commands; stops at the first failure and names
// the step.
struct Outcome {
  std::string step;
  aErr err = aErrNone;
};

// Unlock has to come before the commands that change flash, and Prepare right before Erase. The
// echo changes only after the erase, so the steps up to there run with it on. A run that gets
// through every command ends with step "go", even when go is false and nothing is started.
Outcome Program(NXPSerialClass& c, const std::vector<uint8_t>& image, bool echo, bool go = true) {
  aErr e;
  if ((e = c.Sync()) != aErrNone) return {"sync", e};
  if ((e = c.Unlock()) != aErrNone) return {"unlock", e};
  // Sectors 0 to 29 reach up to address 0x7FFFF.
  if ((e = c.Prepare(0, 29)) != aErrNone) return {"prepare", e};
  if ((e = c.Erase(0, 29)) != aErrNone) return {"erase", e};
  if ((e = c.SetEcho(echo)) != aErrNone) return {"echo", e};
  for (size_t at = 0; at < image.size(); at += 4096) {
    unsigned n = static_cast<unsigned>(std::min<size_t>(4096, image.size() - at));
    unsigned first = NXPSerialClass::SectorFromAddress(static_cast<unsigned>(at));
    // The address of the block's last byte, not the one after it; otherwise a full block at 0
    // would also name sector 1.
    unsigned last = NXPSerialClass::SectorFromAddress(static_cast<unsigned>(at + n - 1));
    if ((e = c.Write(NXPSerialClass::WRITE_ADDRESS, n, image.data() + at)) != aErrNone) return {"write", e};
    // The boot loader protects sectors again after an erase or a copy, so each block needs a new
    // Prepare.
    if ((e = c.Prepare(first, last)) != aErrNone) return {"prepare block", e};
    // The copy takes fixed lengths only, so a last block of 200 bytes is copied as 256.
    e = c.CopyToFlash(static_cast<unsigned>(at), NXPSerialClass::WRITE_ADDRESS, NXPSerialClass::CopyLength(n));
    if (e != aErrNone) return {"copy", e};
  }
  if ((e = c.SetEcho(true)) != aErrNone) return {"echo on", e};
  return {"go", go ? c.ExecuteFrom(0) : aErrNone};
}

std::vector<uint8_t> Image(size_t n) {
  std::vector<uint8_t> image(n);
  // i * 7 alone repeats every 256 bytes. The second term makes the blocks differ, so byte 0 is 0
  // and byte 4096 is 16, and a block written to the wrong place shows.
  for (size_t i = 0; i < n; i++) image[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  return image;
}

TEST_F(NXPSerialSim, ProgramsTheFlashWithAndWithoutEcho) {
  for (bool echo : {false, true}) {
    LpcFaults faults;
    faults.resends = 2;  // two checksum failures in the first transfer are tolerated
    Start(faults);
    // In sector 18, far behind the image, so only the erase can turn it to 0xFF.
    sim_->SetFlash(0x20000, std::vector<uint8_t>(16, 0));  // old firmware to be erased
    std::vector<uint8_t> image = Image(3 * 4096 + 200);
    // The program is not started yet, because the read-back below still needs the boot loader.
    Outcome run = Program(*client_, image, echo, false);
    EXPECT_EQ(run.step, "go");
    ASSERT_EQ(run.err, aErrNone) << "echo " << echo;
    std::vector<uint8_t> flash = sim_->Flash();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin())) << "echo " << echo;
    EXPECT_EQ(flash[0x20000], 0xFF);
    // The read-back path decodes the same bytes.
    ASSERT_EQ(client_->SetEcho(echo), aErrNone);
    std::vector<uint8_t> back(4096 + 100);
    ASSERT_EQ(client_->Read(0, static_cast<unsigned>(back.size()), back.data()), aErrNone);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), image.begin())) << "echo " << echo;
    ASSERT_EQ(client_->ExecuteFrom(0), aErrNone);
    // The jump happens on the simulator's side some time after the client returns, so it is polled
    // for up to 200 x 5 ms, one second.
    for (int i = 0; i < 200 && !sim_->Jumped(); i++) usleep(5000);
    EXPECT_TRUE(sim_->Jumped());
  }
}

TEST_F(NXPSerialSim, ArgumentsRefusedWithoutSending) {
  Start();
  ASSERT_EQ(client_->Sync(), aErrNone);
  // The handshake may have added commands already, so the count is compared with this one and not
  // with 0.
  size_t before = sim_->Commands().size();
  uint8_t data[8] = {};
  // Refused are a last sector below the first, a copy length of 2048, a flash address off a
  // 256-byte boundary, and lengths that are 0 or no multiple of 4.
  EXPECT_EQ(client_->Prepare(3, 2), aErrParam);
  EXPECT_EQ(client_->Erase(5, 1), aErrParam);
  EXPECT_EQ(client_->CopyToFlash(0, NXPSerialClass::WRITE_ADDRESS, 2048), aErrParam);
  EXPECT_EQ(client_->CopyToFlash(0x80, NXPSerialClass::WRITE_ADDRESS, 256), aErrParam);
  EXPECT_EQ(client_->Write(NXPSerialClass::WRITE_ADDRESS, 6, data), aErrParam);
  EXPECT_EQ(client_->Write(NXPSerialClass::WRITE_ADDRESS, 0, data), aErrParam);
  EXPECT_EQ(client_->Read(0, 3, data), aErrParam);
  EXPECT_EQ(sim_->Commands().size(), before);
}

TEST_F(NXPSerialSim, FaultsStopTheRunBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    LpcFaults faults;
    bool echo;
    // Has to match a step name returned by Program().
    std::string step;
    aErr err;
    // Left empty where the console output is not checked.
    std::string message;
  };
  auto fail = [](char letter, int code) {
    LpcFaults f;
    f.failCommand = letter;
    f.failCode = code;
    return f;
  };
  auto resends = [](int n) {
    LpcFaults f;
    f.resends = n;
    return f;
  };
  LpcFaults silent;
  silent.silentSync = true;
  LpcFaults vanish;
  vanish.vanishOn = 'E';
  LpcFaults vanishWrite;
  vanishWrite.vanishOn = 'W';
  Case cases[] = {
      {"no answer to the sync", silent, false, "sync", aErrNotReady,
       "Did not receive correct response to opening sync command"},
      {"unlock refused", fail('U', 16), false, "unlock", aErrParam, ""},
      {"prepare refused", fail('P', 19), false, "prepare", aErrParam, "Error response ==>[CODE_READ_PROTECTION_ENABLED]"},
      {"prepare unknown code", fail('P', 25), false, "prepare", aErrParam, "Error response ==>[Unknown error]"},
      {"erase refused", fail('E', 9), false, "erase",
       aErrParam, "Error response ==>[SECTOR_NOT_PREPARED_FOR_WRITE_OPERATION]"},
      {"erase code 10 with echo on", fail('E', 10), true, "erase", aErrParam, "Error response ==>[COMPARE_ERROR]"},
      {"echo change refused", fail('A', 1), false, "echo", aErrParam, ""},
      {"write refused", fail('W', 3), false, "write", aErrParam, ""},
      {"third checksum failure", resends(3), false, "write", aErrTimeout, "Write() exceeded retries"},
      {"copy refused", fail('C', 10), false, "copy", aErrParam, "Error response ==>[COMPARE_ERROR]"},
      {"port vanishes at erase", vanish, false, "erase", aErrParam, ""},
      {"port vanishes at write", vanishWrite, false, "write", aErrParam, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.faults);
    sim_->SetFlash(0, std::vector<uint8_t>(4096, 0x11));  // the damaged image
    testing::internal::CaptureStdout();
    Outcome run = Program(*client_, Image(4096), c.echo);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(run.step, c.step);
    EXPECT_EQ(run.err, c.err);
    if (!c.message.empty()) {
      EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    // Nothing of the new image reached the flash.
    std::vector<uint8_t> flash = sim_->Flash();
    // Byte 1 of the image is 7. The old content gives 0x11 and an erased sector 0xFF, so the check
    // holds whether or not the erase was reached.
    EXPECT_NE(flash[1], Image(4096)[1]);
    EXPECT_FALSE(sim_->Jumped());
    client_->Disconnect();
  }
}

// The compare command names the first byte that differs, with the echo on
// and off; it sees the boot ROM, not the flash, in the first 64 bytes from
// address 0. The go command's refusal is an error, and nothing starts.
TEST_F(NXPSerialSim, CompareNamesTheFirstDifferenceAndGoIsChecked) {
  const uint32_t kRam = NXPSerialClass::WRITE_ADDRESS;
  const std::vector<uint8_t> image = Image(1024);
  // A byte at 0x1100 whose lowest zero bit stays 1 when copied.
  LpcFaults stuck;
  // The image is copied to 0x1000, so this is its byte 0x100.
  stuck.stuckAddress = 0x1100;
  // Picks out the lowest zero bit. Image byte 0x100 is 0x01, which gives 0x02, so the flash reads
  // 0x03 there.
  stuck.stuckBits = static_cast<uint8_t>(~image[0x100] & (image[0x100] + 1));
  struct Case {
    const char* name;
    LpcFaults faults;
    bool echo;
    unsigned flash;  // where the image is copied and compared
    unsigned skip;   // bytes left out at the start of the compare
    aErr err;
    uint32_t mismatch;
  } cases[] = {
      {"equal", LpcFaults(), false, 0x1000, 0, aErrNone, 0},
      {"equal, echo on", LpcFaults(), true, 0x1000, 0, aErrNone, 0},
      {"one bit unprogrammed", stuck, false, 0x1000, 0, aErrParam, 0x100},
      {"one bit unprogrammed, echo on", stuck, true, 0x1000, 0, aErrParam, 0x100},
      {"the vector table under the boot ROM", LpcFaults(), false, 0, 0, aErrParam, 0},
      {"past the boot ROM", LpcFaults(), false, 0, 64, aErrNone, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.faults);
    ASSERT_EQ(client_->Sync(), aErrNone);
    ASSERT_EQ(client_->Unlock(), aErrNone);
    ASSERT_EQ(client_->SetEcho(c.echo), aErrNone);
    const unsigned sector = NXPSerialClass::SectorFromAddress(c.flash);
    ASSERT_EQ(client_->Write(kRam, 1024, image.data()), aErrNone);
    ASSERT_EQ(client_->Prepare(sector, sector), aErrNone);
    ASSERT_EQ(client_->Erase(sector, sector), aErrNone);
    // The erase used up the first Prepare, so the copy needs its own.
    ASSERT_EQ(client_->Prepare(sector, sector), aErrNone);
    ASSERT_EQ(client_->CopyToFlash(c.flash, kRam, 1024), aErrNone);
    // Never a valid offset here, so the check below proves that Compare stored one.
    uint32_t mismatch = 0xFFFFFFFF;
    // Both addresses move by skip, so the same bytes still face each other. The mismatch is an
    // offset from the start of the compare: 0x100 for the byte at 0x1100.
    EXPECT_EQ(client_->Compare(c.flash + c.skip, kRam + c.skip, 1024 - c.skip, &mismatch), c.err);
    if (c.err != aErrNone) {
      EXPECT_EQ(client_->LastCode(), 10);
      EXPECT_EQ(mismatch, c.mismatch);
    }
    // The client is still in step with the boot loader after the answer.
    EXPECT_EQ(client_->Compare(kRam, kRam, 4, &mismatch), aErrNone);
    client_->Disconnect();
  }
  Start();
  ASSERT_EQ(client_->Sync(), aErrNone);
  const size_t before = sim_->Commands().size();
  uint32_t mismatch = 0;
  EXPECT_EQ(client_->Compare(0x1000, kRam, 6, &mismatch), aErrParam);
  EXPECT_EQ(sim_->Commands().size(), before) << "refused without sending";
  client_->Disconnect();

  LpcFaults goRefused;
  goRefused.failCommand = 'G';
  goRefused.failCode = 19;
  Start(goRefused);
  ASSERT_EQ(client_->Sync(), aErrNone);
  EXPECT_EQ(client_->ExecuteFrom(0), aErrParam);
  EXPECT_EQ(client_->Refusal(), "the boot loader refused [G 0 T] with code 19 (CODE_READ_PROTECTION_ENABLED)");
  // Gives a jump that comes late the time to show.
  usleep(50000);
  EXPECT_FALSE(sim_->Jumped());
}

// The identification words: each a decimal number without a sign within 32
// bits, exactly four of them; anything else fails the read and leaves the
// words held before.
TEST_F(NXPSerialSim, IdentificationWordsAreFourDecimalWordsOf32Bits) {
  struct Case {
    const char* name;
    // Sent as they stand in answer to the identifier request. The first row's last word would come
    // out as 2858810317 if it were cut to 32 bits.
    std::vector<std::string> lines;
    bool ok;
  } const cases[] = {
      {"a word over 32 bits", {"305419896", "0", "7", "7153777613"}, false},
      {"a word far over", {"99999999999", "0", "7", "1"}, false},
      {"a negative word", {"-1", "0", "7", "1"}, false},
      {"a sign", {"+1", "0", "7", "1"}, false},
      {"hexadecimal", {"0x10", "0", "7", "1"}, false},
      {"a blank before the digits", {" 1", "0", "7", "1"}, false},
      {"text after the digits", {"1x", "0", "7", "1"}, false},
      {"an empty line", {"", "0", "7", "1"}, false},
      {"an extra line before the words", {"0", "305419896", "0", "7", "4294967295"}, false},
      {"a fifth word", {"305419896", "0", "7", "4294967295", "1"}, false},
      {"three words", {"305419896", "0", "7"}, false},
      {"four words, the largest and leading zeros", {"305419896", "0", "0007", "4294967295"}, true},
  };
  // The words held from an earlier read of a plain boot loader.
  const uint32_t held[4] = {0x1A2B3C4D, 0x11111111, 0x22222222, 0x33333333};
  Start();
  ASSERT_EQ(client_->Sync(), aErrNone);
  // No identifier was set, so held has to equal the words the simulator gives by default.
  ASSERT_EQ(client_->GetDeviceID(), aErrNone);
  // The valid answer has to stay last: it replaces the words held, which the failing cases before
  // it compare against.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LpcFaults answer;
    answer.idLines = c.lines;
    // Only the simulator is replaced. Start() would also make a new client and lose the words this
    // test is about.
    sim_.reset(new LpcIspSim(answer));
    ASSERT_EQ(client_->Connect(sim_->path().c_str(), 115200), aErrNone);
    ASSERT_EQ(client_->Sync(), aErrNone);
    testing::internal::CaptureStdout();
    const aErr err = client_->GetDeviceID();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(err == aErrNone, c.ok) << err;
    const uint32_t read[4] = {305419896, 0, 7, 4294967295u};
    for (int i = 0; i < 4; i++) EXPECT_EQ(client_->DeviceID()[i], c.ok ? read[i] : held[i]) << i;
    client_->Disconnect();
  }
}

TEST_F(NXPSerialSim, WrongSyncReplyIsReportedAndASilentIdentifierFails) {
  LpcFaults faults;
  faults.syncReply = "Synchronised\r\n";
  faults.silentDeviceId = true;
  Start(faults);
  testing::internal::CaptureStdout();
  EXPECT_EQ(client_->Sync(), aErrNone);  // the handshake goes on after the message
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Did not receive correct response [Synchronized\r\n]"), std::string::npos) << out;
  // A device that does not answer N fails the read: its zeros must not
  // pass for an identification.
  EXPECT_EQ(client_->GetDeviceID(), aErrNotReady);
  // Start() made a new client with no earlier words, so the failed read leaves zeros, and the
  // error code is what tells them from an answer.
  for (int i = 0; i < 4; i++) EXPECT_EQ(client_->DeviceID()[i], 0u);
}

}  // namespace
