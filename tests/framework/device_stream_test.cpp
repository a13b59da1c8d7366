// Serial streams on pseudo-terminals, and USB device-node streams on
// pseudo-terminal stand-ins in the test build's node directory.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "aKorvane2/aStreamDevice.h"
#include "fw_net.h"
#include "fw_support.h"

namespace {

// A pseudo-terminal: the test holds the master side, the stream opens the
// other side by its name.
struct Pty {
  Pty() {
    char name[128];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
      ADD_FAILURE() << "openpty";
      return;
    }
    path = name;
  }
  ~Pty() {
    closeMaster();
    if (slave >= 0) close(slave);
  }
  void closeMaster() {
    if (master >= 0) close(master);
    master = -1;
  }
  // Raw, so that bytes pass one by one and unchanged.
  void makeRaw() {
    termios t;
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
  }
  void send(const std::string& bytes) { ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(master, bytes.data(), bytes.size())); }
  std::string receive(size_t n, int ms = 5000) { return fwnet::receive(master, n, ms); }
  std::string portName() const { return path.substr(5); }  // below "/dev/"

  int master = -1;
  int slave = -1;
  std::string path;
};

class SerialStream : public fwnet::StreamTest {
 protected:
  Pty pty;
};

TEST_F(SerialStream, RawPortExchangesBytesUnchanged) {
  pty.makeRaw();           // no echo of what follows
  pty.send("left over");  // waiting before the port opens: dropped
  ASSERT_EQ(aErrNone, AERR(aStream_CreateSerial(lib, pty.portName().c_str(), 115200, &stream, ERR)));

  termios t;
  ASSERT_EQ(0, tcgetattr(pty.slave, &t));
  EXPECT_EQ(B115200, cfgetospeed(&t));
  EXPECT_EQ(CS8, t.c_cflag & (CSIZE | PARENB | CSTOPB));
  EXPECT_EQ(0u, t.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_EQ(0u, t.c_oflag & OPOST);

  EXPECT_EQ(aErrNotReady, readOnce());  // idle: at once
  pty.send("a\r\nb\x03");
  EXPECT_EQ("a\r\nb\x03", fwnet::readBytes(lib, stream, 5));
  EXPECT_EQ(aErrNone, write("x\ny"));
  EXPECT_EQ(aErrNone, write("!"));
  EXPECT_EQ("x\ny!", pty.receive(4));
}

TEST_F(SerialStream, DestroyRestoresThePort) {
  termios before;
  ASSERT_EQ(0, tcgetattr(pty.slave, &before));
  ASSERT_TRUE(before.c_lflag & ICANON);
  ASSERT_EQ(0, aStream_CreateSerial(lib, pty.portName().c_str(), 2400, &stream, nullptr));
  ASSERT_EQ(0, aStream_Destroy(lib, stream, nullptr));
  stream = nullptr;
  termios after;
  ASSERT_EQ(0, tcgetattr(pty.slave, &after));
  EXPECT_EQ(before.c_lflag, after.c_lflag);
  EXPECT_EQ(before.c_cflag, after.c_cflag);
}

TEST_F(SerialStream, RefusedOpenings) {
  struct Case {
    std::string name;
    int baud;
    aErr expected;
  };
  const Case cases[] = {
      {pty.portName(), 14400, aErrRange},  // checked before the port is touched
      {pty.portName(), 0, aErrRange},
      {"korvane-no-such-port", 9600, aErrNotFound},
      {std::string(126, 'p'), 9600, aErrNotFound},        // longest name: looked for
      {std::string(127, 'p'), 9600, aErrFileNameLength},  // one more: refused
      {"null", 9600, aErrParam},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 20) + " at " + std::to_string(c.baud));
    stream = reinterpret_cast<aStreamRef>(this);
    const char* name = c.name == "null" ? nullptr : c.name.c_str();
    EXPECT_EQ(c.expected, AERR(aStream_CreateSerial(lib, name, c.baud, &stream, ERR)));
    if (name) {
      EXPECT_EQ(nullptr, stream);
    }
    stream = nullptr;
  }
  EXPECT_EQ(aErrParam, AERR(aStream_CreateSerial(lib, pty.portName().c_str(), 9600, nullptr, ERR)));
  EXPECT_EQ(aErrParam, AERR(aStream_CreateSerial(nullptr, pty.portName().c_str(), 9600, &stream, ERR)));
}

TEST_F(SerialStream, VanishedPortIsAnError) {
  ASSERT_EQ(0, aStream_CreateSerial(lib, pty.portName().c_str(), 9600, &stream, nullptr));
  pty.closeMaster();
  EXPECT_EQ(aErrIO, readOnce());
  EXPECT_EQ(aErrIO, readOnce());
  EXPECT_EQ(aErrIO, write("x"));
}

// --- USB device nodes ---

#ifndef KORVANE2_TEST_NODE_DIR
#error "the USB node tests need the library's test build"
#endif

class USBNodeStream : public fwnet::StreamTest {
 protected:
  void SetUp() override {
    fwnet::StreamTest::SetUp();
    mkdir(KORVANE2_TEST_NODE_DIR, 0755);
    // One identifier per process and test, so parallel runs never meet.
    static uint32_t salt = 0;
    identifier = (++salt & 0x7F) << 24 | (static_cast<uint32_t>(getpid()) & 0xFFFFFF);
    char leaf[32];
    snprintf(leaf, sizeof leaf, "/korvane.%08X", identifier);
    node = std::string(KORVANE2_TEST_NODE_DIR) + leaf;
    unlink(node.c_str());
    ASSERT_EQ(0, symlink(pty.path.c_str(), node.c_str()));
    pty.makeRaw();
  }
  void TearDown() override {
    fwnet::StreamTest::TearDown();
    unlink(node.c_str());
  }
  Pty pty;
  uint32_t identifier = 0;
  std::string node;
};

TEST_F(USBNodeStream, ExchangesBytesWithoutEverBlocking) {
  ASSERT_EQ(aErrNone, AERR(aStream_CreateUSB(lib, identifier, &stream, ERR)));
  EXPECT_EQ(aErrNotReady, readOnce());  // opened non-blocking: at once
  pty.send(std::string("\x04\x00\x06\x00", 4));
  EXPECT_EQ(std::string("\x04\x00\x06\x00", 4), fwnet::readBytes(lib, stream, 4));
  EXPECT_EQ(aErrNotReady, readOnce());
  EXPECT_EQ(aErrNone, write(std::string("\x0A\x00\x0A\x00", 4)));
  EXPECT_EQ(aErrNone, write("\x01"));
  EXPECT_EQ(std::string("\x0A\x00\x0A\x00\x01", 5), pty.receive(5));
}

// A block larger than the node takes at once arrives whole and in order
// while the device reads; a device that never reads ends the write with an
// error instead of holding the caller.
TEST_F(USBNodeStream, LargeWrites) {
  ASSERT_EQ(0, aStream_CreateUSB(lib, identifier, &stream, nullptr));
  std::string block;
  for (int i = 0; i < 20000; ++i) block += static_cast<char>('a' + i % 26);

  std::string received;
  std::thread device([&] { received = pty.receive(block.size(), 10000); });
  EXPECT_EQ(aErrNone, write(block));
  device.join();
  EXPECT_TRUE(received == block) << "received " << received.size() << " bytes";

  EXPECT_EQ(aErrIO, write(std::string(1 << 20, 'z')));
}

TEST_F(USBNodeStream, MissingNodeAndBadArguments) {
  stream = reinterpret_cast<aStreamRef>(this);
  EXPECT_EQ(aErrIO, AERR(aStream_CreateUSB(lib, identifier ^ 0x80000000u, &stream, ERR)));
  EXPECT_EQ(nullptr, stream);
  EXPECT_EQ(aErrParam, AERR(aStream_CreateUSB(nullptr, identifier, &stream, ERR)));
  EXPECT_EQ(aErrParam, AERR(aStream_CreateUSB(lib, identifier, nullptr, ERR)));
}

TEST_F(USBNodeStream, VanishedNodeIsAnError) {
  ASSERT_EQ(0, aStream_CreateUSB(lib, identifier, &stream, nullptr));
  pty.closeMaster();
  testing::internal::CaptureStdout();
  EXPECT_EQ(aErrIO, readOnce());
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("sUSBStreamGet DEBUG error, nRead = "));
}

// A node that another program holds exclusively gives aErrBusy. The check
// runs in a child without the right that exclusive use does not stop.
TEST_F(USBNodeStream, HeldNodeIsBusy) {
  ASSERT_EQ(0, ioctl(pty.slave, TIOCEXCL));
  const int kCannotDrop = 77;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2];
    if (syscall(SYS_capget, &header, data) != 0) _exit(kCannotDrop);
    data[0].effective &= ~(1u << CAP_SYS_ADMIN);
    if (syscall(SYS_capset, &header, data) != 0) _exit(kCannotDrop);
    aStreamRef held = reinterpret_cast<aStreamRef>(&held);
    aErr err = aErrNone;
    aStream_CreateUSB(lib, identifier, &held, &err);
    _exit(err == aErrBusy && held == nullptr ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kCannotDrop) GTEST_SKIP() << "cannot give up the administrator right";
  EXPECT_EQ(0, WEXITSTATUS(status)) << "a held node opened";

  ASSERT_EQ(0, ioctl(pty.slave, TIOCNXCL));
  EXPECT_EQ(aErrNone, AERR(aStream_CreateUSB(lib, identifier, &stream, ERR)));
}

}  // namespace
