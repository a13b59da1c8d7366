// Serial-port streams on a pseudo-terminal pair: the stream opens the
// terminal side by its path, the test plays the device on the other side.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "aStreamSerial.h"
#include "aTime.h"
#include "support/hang_guard.h"
#include "temp_dir.h"

namespace {

// Checks opening, reading, writing and closing a serial stream against real terminal behaviour.
// The fixture creates a pseudo-terminal pair and keeps both ends open, so a test can feed or drain
// the device end and inspect the terminal settings through a second descriptor while the stream
// has its own. The pair's tests open the stream through one helper, which stores the handle that
// teardown later destroys. The tests without the fixture cover refused opens, where the descriptor
// count taken before and after must match, and nodes that could block a read or deny access.
int OpenDescriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  // The count includes "." and ".." and the descriptor opendir itself holds, so it is only good
  // for comparing two calls: those extras cancel out.
  while (dir != nullptr && readdir(dir) != nullptr) {
    count++;
  }
  if (dir != nullptr) {
    closedir(dir);
  }
  return count;
}

class UpdaterSerialPty : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[256];
    ASSERT_EQ(openpty(&device_, &terminal_, name, nullptr, nullptr), 0);
    path_ = name;
    // A terminal side as a port is found: line editing and echo on.
    ASSERT_EQ(tcgetattr(terminal_, &before_), 0);
  }
  void TearDown() override {
    // The stream goes first, while the pair is still open, so that closing it can still put the
    // port's settings back.
    if (stream_ != nullptr) {
      aStream_Destroy(&stream_);
    }
    close(terminal_);
    if (device_ >= 0) {
      close(device_);
    }
  }

  // Baud index 6 is 115200, as the line format cases show. The handle lands in stream_, so an
  // earlier stream must be destroyed before opening again or its handle is lost.
  aErr Open(int32_t baudIndex = 6, uint8_t parity = 0, uint32_t dataBits = 0, uint32_t stopBits = 0) {
    return aStream_CreateSerial(path_.c_str(), baudIndex, parity, dataBits, stopBits, &stream_);
  }

  // Bytes the device side receives within the time, up to count.
  std::string DeviceReads(size_t count) {
    std::string got;
    uint64_t end = aTime_GetMonotonicMSTicks() + 2000;
    // Without this, a read with nothing pending would block past the deadline. The flag stays set
    // on device_ afterwards.
    fcntl(device_, F_SETFL, O_NONBLOCK);
    while (got.size() < count && aTime_GetMonotonicMSTicks() < end) {
      char buffer[64];
      ssize_t n = read(device_, buffer, sizeof(buffer));
      if (n > 0) {
        got.append(buffer, static_cast<size_t>(n));
      } else {
        // Errors are waited out like an empty line, so a failure shows up as a short string after
        // 2 s.
        aTime_MSSleep(5);
      }
    }
    return got;
  }

  void DeviceSends(const std::string& bytes) {
    ASSERT_EQ(write(device_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Reads one byte through the stream, waiting up to 2 s for it.
  aErr ReadByte(uint8_t* byte) {
    uint64_t end = aTime_GetMonotonicMSTicks() + 2000;
    aErr err;
    // Only aErrNotReady is retried; any other error returns at once, and a timeout returns
    // aErrNotReady itself.
    while ((err = aStream_Read(stream_, byte, 1)) == aErrNotReady && aTime_GetMonotonicMSTicks() < end) {
      aTime_MSSleep(2);
    }
    return err;
  }

  int device_ = -1;
  int terminal_ = -1;
  std::string path_;
  struct termios before_;
  aStreamRef stream_ = nullptr;
};

TEST_F(UpdaterSerialPty, CarriesRawBytesBothWays) {
  ASSERT_EQ(Open(), aErrNone);
  ASSERT_NE(stream_, nullptr);

  // The length is explicit: five control bytes plus "hello" make 10. With output processing left
  // on, the line feed could go out as two bytes and the comparison would fail.
  const std::string out("\x01\r\n\x7F\x03hello", 10);
  EXPECT_EQ(aStream_Write(stream_, out.data(), out.size()), aErrNone);
  uint8_t single = 0xA5;
  EXPECT_EQ(aStream_Write(stream_, &single, 1), aErrNone);
  EXPECT_EQ(DeviceReads(out.size() + 1), out + "\xA5") << "no output processing";

  // Default terminal input handling would turn the carriage return into a line feed and take 0x03
  // and 0x1A as interrupt and suspend keys.
  const std::string in("\r\x03\x1A\n?", 5);
  DeviceSends(in);
  std::string got;
  for (size_t i = 0; i < in.size(); i++) {
    uint8_t byte = 0;
    ASSERT_EQ(ReadByte(&byte), aErrNone);
    got.push_back(static_cast<char>(byte));
  }
  EXPECT_EQ(got, in) << "no input processing, no signals";
}

TEST_F(UpdaterSerialPty, ReadReturnsAtOnceWithoutAByte) {
  ASSERT_EQ(Open(), aErrNone);
  uint8_t byte;
  uint64_t start = aTime_GetMonotonicMSTicks();
  EXPECT_EQ(aStream_Read(stream_, &byte, 1), aErrNotReady);
  EXPECT_LT(aTime_GetMonotonicMSTicks() - start, 500u);
}

TEST_F(UpdaterSerialPty, DropsWhatArrivedBeforeAndWhileItSettled) {
  DeviceSends("stale");
  // 50 ms falls inside the settling time, so these bytes arrive after the port is opened but
  // before Open returns.
  std::thread late([this] {
    aTime_MSSleep(50);
    DeviceSends("settling");
  });
  uint64_t start = aTime_GetMonotonicMSTicks();
  aErr err = Open();
  // Joined before the assertion, because a failed ASSERT returns from the test and destroying a
  // thread that is still joinable terminates the program.
  late.join();
  ASSERT_EQ(err, aErrNone);
  EXPECT_GE(aTime_GetMonotonicMSTicks() - start, 150u) << "the port settles for 200 ms";
  uint8_t byte;
  EXPECT_EQ(aStream_Read(stream_, &byte, 1), aErrNotReady);
  DeviceSends("X");
  ASSERT_EQ(ReadByte(&byte), aErrNone);
  EXPECT_EQ(byte, 'X');
}

TEST_F(UpdaterSerialPty, AppliesTheLineFormatAndRestoresThePort) {
  // A pseudo-terminal keeps speed, stop bits and odd parity, but always
  // reports 8 data bits without parity enabled, so those are not checked.
  struct Case {
    int32_t baudIndex;
    uint8_t parity;
    uint32_t dataBits;
    uint32_t stopBits;
    speed_t speed;
    tcflag_t set;    // control bits expected on
    tcflag_t clear;  // control bits expected off
  } const cases[] = {
      {6, 0, 0, 0, B115200, CREAD | CLOCAL, PARODD | CSTOPB},
      {0, 1, 1, 1, B2400, CSTOPB, PARODD},
      {7, 3, 0, 0, B230400, PARODD, CSTOPB},
      {2, 0, 0, 0, B9600, CLOCAL, PARODD},
      {8, 0, 0, 0, B0, 0, 0},
      {-1, 0, 0, 0, B0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baudIndex);
    // Indexes 8 and -1 still open successfully; they leave the speed at B0.
    ASSERT_EQ(Open(c.baudIndex, c.parity, c.dataBits, c.stopBits), aErrNone);
    struct termios now;
    ASSERT_EQ(tcgetattr(terminal_, &now), 0);
    EXPECT_EQ(cfgetispeed(&now), c.speed);
    EXPECT_EQ(cfgetospeed(&now), c.speed);
    EXPECT_EQ(now.c_cflag & c.set, c.set);
    EXPECT_EQ(now.c_cflag & c.clear, 0u);
    EXPECT_EQ(now.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(now.c_oflag & OPOST, 0u);
    // Parity is tested bit by bit: 1 expects IGNPAR alone, 3 expects IGNPAR and PARMRK, 0 expects
    // neither.
    EXPECT_EQ(now.c_iflag & (IGNPAR | PARMRK), (c.parity & 1 ? IGNPAR : 0u) | (c.parity & 2 ? PARMRK : 0u));
    // With both VMIN and VTIME at zero, a read returns immediately even when no byte is waiting.
    EXPECT_EQ(now.c_cc[VMIN], 0);
    EXPECT_EQ(now.c_cc[VTIME], 0);

    ASSERT_EQ(aStream_Destroy(&stream_), aErrNone);
    EXPECT_EQ(stream_, nullptr);
    // terminal_ is still open on the same terminal, so it shows the settings left behind after the
    // stream closed; they must equal those saved in SetUp.
    ASSERT_EQ(tcgetattr(terminal_, &now), 0);
    EXPECT_EQ(now.c_lflag, before_.c_lflag);
    EXPECT_EQ(now.c_iflag, before_.c_iflag);
    EXPECT_EQ(now.c_oflag, before_.c_oflag);
    EXPECT_EQ(now.c_cflag, before_.c_cflag);
    EXPECT_EQ(cfgetospeed(&now), cfgetospeed(&before_));
  }
}

TEST_F(UpdaterSerialPty, WriteFailsWhenTheDeviceSideIsGone) {
  ASSERT_EQ(Open(), aErrNone);
  close(device_);
  // Marks the descriptor as closed so that TearDown does not close the same number again, which
  // might by then belong to something else.
  device_ = -1;
  EXPECT_EQ(aStream_Write(stream_, "ab", 2), aErrIO);
  uint8_t byte = 'c';
  EXPECT_EQ(aStream_Write(stream_, &byte, 1), aErrIO);
}

TEST(UpdaterSerialStream, RefusesBadArgumentsAndPortsThatDoNotOpen) {
  TempDir tmp;
  std::string plainFile = tmp / "not-a-terminal";
  FILE* f = fopen(plainFile.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  std::string longPath(1024, 'p');

  struct Case {
    const char* name;
    const char* path;
    uint32_t dataBits;
    uint32_t stopBits;
    aErr expected;
    bool outCleared;  // past the argument check, *out is null
  } const cases[] = {
      {"stop bits 2", "/dev/null", 0, 2, aErrResource, false},
      {"data bits 2", "/dev/null", 2, 0, aErrResource, false},
      {"no path", nullptr, 0, 0, aErrResource, false},
      {"path too long", longPath.c_str(), 0, 0, aErrResource, false},
      {"missing node", "/dev/korvane-no-such-port", 0, 0, aErrNotFound, true},
      {"not a terminal", plainFile.c_str(), 0, 0, aErrIO, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int open = OpenDescriptors();
    // A non-null marker that is never dereferenced: it tells an untouched output from one set to
    // null.
    aStreamRef sentinel = reinterpret_cast<aStreamRef>(0x1);
    aStreamRef out = sentinel;
    EXPECT_EQ(aStream_CreateSerial(c.path, 6, 0, c.dataBits, c.stopBits, &out), c.expected);
    EXPECT_EQ(out, c.outCleared ? nullptr : sentinel);
    EXPECT_EQ(OpenDescriptors(), open) << "nothing left open";
  }
  EXPECT_EQ(aStream_CreateSerial("/dev/null", 6, 0, 0, 0, nullptr), aErrResource);
}

// A terminal node whose reads no line settings govern (a pseudo-terminal's
// master without its other side) never holds the open's settling or a read:
// a device that does not answer is a read that finds nothing.
TEST(UpdaterSerialStream, ANodeThatWouldHoldAReadFindsNothingAtOnce) {
  // Runs under the hang guard since a read that blocked here would have no device to end it.
  korvtest::finishOrAbort("a serial stream on a master pseudo-terminal", [] {
    aStreamRef stream = nullptr;
    ASSERT_EQ(aStream_CreateSerial("/dev/ptmx", 6, 0, 0, 0, &stream), aErrNone);
    uint8_t byte = 0;
    EXPECT_EQ(aStream_Read(stream, &byte, 1), aErrNotReady);
    EXPECT_EQ(aStream_Destroy(&stream), aErrNone);
  });
}

TEST(UpdaterSerialStream, ANodeWithoutAccessRightsIsAPermissionError) {
  if (geteuid() == 0) {
    GTEST_SKIP() << "access rights do not bind the superuser";
  }
  TempDir tmp;
  std::string locked = tmp / "locked";
  FILE* f = fopen(locked.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  // The file has to exist first; otherwise the open would fail as a missing node and not for lack
  // of rights.
  chmod(locked.c_str(), 0);
  aStreamRef out = nullptr;
  EXPECT_EQ(aStream_CreateSerial(locked.c_str(), 6, 0, 0, 0, &out), aErrPermission);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
