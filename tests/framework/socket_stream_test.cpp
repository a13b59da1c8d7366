// TCP socket streams against hand-made loopback peers: client and server
// sides, peers that close, reset or vanish, and the stream chosen by
// settings. Look-ups run on a private host, so nothing leaves the machine.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include "aKorvane2/aSettingFile.h"
#include "aKorvane2/aStreamDevice.h"
#include "fw_net.h"
#include "fw_support.h"

using fwnet::kLoopback;

namespace {

class SocketStream : public fwnet::StreamTest {
 protected:
  void TearDown() override {
    for (int fd : peers)
      if (fd >= 0) close(fd);
    fwnet::StreamTest::TearDown();
  }
  int keep(int fd) {
    peers.push_back(fd);
    return fd;
  }
  // Reads while the stream reports nothing, until the listener sees a new
  // client (the stream renewing its connection) or the time runs out.
  int readUntilReconnected(fwnet::Listener& listener) {
    for (int i = 0; i < 250; ++i) {
      aErr err = readOnce();
      if (err != aErrNotReady) {
        ADD_FAILURE() << "read gave " << err << " while reconnecting";
        return -1;
      }
      int fd = listener.accept(20);
      if (fd >= 0) return keep(fd);
    }
    ADD_FAILURE() << "the stream did not reconnect";
    return -1;
  }
  std::vector<int> peers;
};

TEST_F(SocketStream, ClientExchangesBytesBothWays) {
  fwnet::Listener listener;
  ASSERT_EQ(aErrNone, AERR(aStream_CreateSocket(lib, kLoopback, listener.port, 0, &stream, ERR)));
  int peer = keep(listener.accept());
  ASSERT_GE(peer, 0);

  EXPECT_EQ(aErrNotReady, readOnce());  // idle: at once, never blocking
  EXPECT_EQ(aErrNone, write("hello"));
  EXPECT_EQ(aErrNone, write("!"));  // a single byte goes through put
  EXPECT_EQ("hello!", fwnet::receive(peer, 6));
  ASSERT_EQ(3, send(peer, "abc", 3, 0));
  EXPECT_EQ("abc", fwnet::readBytes(lib, stream, 3));
}

TEST_F(SocketStream, NothingListeningGivesConnection) {
  stream = reinterpret_cast<aStreamRef>(this);
  EXPECT_EQ(aErrConnection, AERR(aStream_CreateSocket(lib, kLoopback, fwnet::freePort(), 0, &stream, ERR)));
  EXPECT_EQ(nullptr, stream);
}

// A peer that never answers (its queue of waiting clients is full, so the
// connection request is dropped) gives aErrConnection, not a hang.
TEST_F(SocketStream, UnansweredConnectGivesConnection) {
  int full = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = fwnet::loopback(0);
  socklen_t size = sizeof a;
  ASSERT_EQ(0, bind(full, reinterpret_cast<sockaddr*>(&a), sizeof a));
  ASSERT_EQ(0, listen(full, 0));
  ASSERT_EQ(0, getsockname(full, reinterpret_cast<sockaddr*>(&a), &size));
  // Fill the queue with clients that are never taken.
  std::vector<int> waiting;
  for (int i = 0; i < 4; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    waiting.push_back(fd);
  }
  usleep(50000);
  EXPECT_EQ(aErrConnection, AERR(aStream_CreateSocket(lib, kLoopback, ntohs(a.sin_port), 0, &stream, ERR)));
  for (int fd : waiting) close(fd);
  close(full);
}

TEST_F(SocketStream, BadArguments) {
  EXPECT_EQ(aErrParam, AERR(aStream_CreateSocket(nullptr, kLoopback, 1, 0, &stream, ERR)));
  EXPECT_EQ(aErrParam, AERR(aStream_CreateSocket(lib, kLoopback, 1, 0, nullptr, ERR)));
}

// A peer that closes or resets: the client connects again and goes on; when
// nobody is there any more, it says so, and keeps saying so.
TEST_F(SocketStream, ClientReconnectsAfterPeerGoes) {
  struct Case {
    const char* name;
    bool reset;
  };
  for (const Case& c : {Case{"close", false}, Case{"reset", true}}) {
    SCOPED_TRACE(c.name);
    fwnet::Listener listener;
    ASSERT_EQ(0, aStream_CreateSocket(lib, kLoopback, listener.port, 0, &stream, nullptr));
    int first = listener.accept();
    ASSERT_GE(first, 0);
    c.reset ? fwnet::resetClose(first) : (void)close(first);

    int second = readUntilReconnected(listener);
    ASSERT_GE(second, 0);
    ASSERT_EQ(1, send(second, "y", 1, 0));
    EXPECT_EQ("y", fwnet::readBytes(lib, stream, 1));
    EXPECT_EQ(aErrNone, write("z"));
    EXPECT_EQ("z", fwnet::receive(second, 1));

    listener.stop();
    c.reset ? fwnet::resetClose(second) : (void)close(second);
    peers.clear();
    unsigned char byte;
    EXPECT_EQ(aErrConnection, fwnet::readByte(lib, stream, &byte));
    EXPECT_EQ(aErrConnection, readOnce());
    EXPECT_EQ(aErrConnection, write("lost"));
    ASSERT_EQ(0, aStream_Destroy(lib, stream, nullptr));
    stream = nullptr;
  }
}

// A write to a peer that is gone is reported, never taken for success.
TEST_F(SocketStream, WriteToVanishedPeerIsReported) {
  fwnet::Listener listener;
  ASSERT_EQ(0, aStream_CreateSocket(lib, kLoopback, listener.port, 0, &stream, nullptr));
  int peer = listener.accept();
  ASSERT_GE(peer, 0);
  listener.stop();
  fwnet::resetClose(peer);

  EXPECT_EQ(aErrConnection, writeUntilError());
  EXPECT_EQ(aErrConnection, write("x"));
  EXPECT_EQ(aErrConnection, readOnce());
}

TEST_F(SocketStream, ServerServesOneClientAtATime) {
  const uint16_t port = fwnet::freePort();
  ASSERT_EQ(aErrNone, AERR(aStream_CreateSocket(lib, kLoopback, port, 1, &stream, ERR)));
  EXPECT_EQ(aErrNotReady, readOnce());
  EXPECT_EQ(aErrNone, write("dropped"));  // nobody to send to yet

  int client = keep(fwnet::connectTo(port));
  ASSERT_GE(client, 0);
  EXPECT_EQ(aErrNotReady, readOnce());  // takes the client; nothing sent yet
  EXPECT_EQ(aErrNone, write("hi"));
  EXPECT_EQ("hi", fwnet::receive(client, 2));  // not what was written before
  ASSERT_EQ(2, send(client, "ok", 2, 0));
  EXPECT_EQ("ok", fwnet::readBytes(lib, stream, 2));
  EXPECT_EQ(-1, fwnet::connectTo(port)) << "a second client was let in";

  // The client goes: the stream listens again and serves the next one.
  close(client);
  peers.clear();
  int next = -1;
  for (int i = 0; i < 250 && next < 0; ++i) {
    EXPECT_EQ(aErrNotReady, readOnce());
    next = fwnet::connectTo(port);
    if (next < 0) usleep(20000);
  }
  ASSERT_GE(keep(next), 0);
  ASSERT_EQ(1, send(next, "n", 1, 0));
  EXPECT_EQ("n", fwnet::readBytes(lib, stream, 1));
}

TEST_F(SocketStream, ServerWriteToVanishedClientIsReported) {
  const uint16_t port = fwnet::freePort();
  ASSERT_EQ(0, aStream_CreateSocket(lib, kLoopback, port, 1, &stream, nullptr));
  int client = fwnet::connectTo(port);
  ASSERT_GE(client, 0);
  EXPECT_EQ(aErrNotReady, readOnce());
  fwnet::resetClose(client);

  EXPECT_EQ(aErrConnection, writeUntilError());
  // Listening again: the next client is served.
  int next = keep(fwnet::connectTo(port));
  ASSERT_GE(next, 0);
  ASSERT_EQ(1, send(next, "m", 1, 0));
  EXPECT_EQ("m", fwnet::readBytes(lib, stream, 1));
}

class StreamSettings : public FwSandbox {
 protected:
  void SetUp() override {
    FwSandbox::SetUp();
    ASSERT_EQ(0, aSettingFile_Create(lib, "absent.config", &settings, nullptr));
  }
  void TearDown() override {
    if (stream) aStream_Destroy(lib, stream, nullptr);
    aSettingFile_Destroy(lib, settings, nullptr);
    FwSandbox::TearDown();
  }
  void set(const char* key, const std::string& value) {
    ASSERT_EQ(0, aSettingFile_SetKey(lib, settings, key, value.c_str(), nullptr));
  }
  aSettingFileRef settings = nullptr;
  aStreamRef stream = nullptr;
};

TEST_F(StreamSettings, ChoosesTheStream) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> keys;
    aErr expected;
    bool opened;
  };
  const Case cases[] = {
      {{{"linktype", "usb"}}, aErrNone, false},  // no identifier: nothing opened
      {{{"linktype", "usb"}, {"usb_id", "0"}}, aErrNone, false},
      {{{"linktype", "usb"}, {"usb_id", "0x0"}}, aErrNone, false},
      {{{"linktype", "usb"}, {"usb_id", "0xFFFFFFF1"}}, aErrIO, false},  // no such node
      {{{"linktype", "usb"}, {"usb_id", "4294967281"}}, aErrIO, false},
      {{{"linktype", "usb"}, {"usb_id", "12ab"}}, aErrParam, false},
      {{{"linktype", "usb"}, {"usb_id", "-1"}}, aErrParam, false},
      {{{"linktype", "usb"}, {"usb_id", "0x100000000"}}, aErrParam, false},
      {{{"linktype", "serial"}, {"baudrate", "1200"}}, aErrRange, false},
      {{{"linktype", "serial"}, {"portname", "korvane-no-such-port"}}, aErrNotFound, false},
      {{{"linktype", "carrier pigeon"}}, aErrNone, false},
      {{{"linktype", "ip"}, {"ip_address", "127.0.0.1"}, {"ip_port", "PORT"}}, aErrNone, true},
      {{{"ip_address", "127.0.0.1"}, {"ip_port", "PORT+65536"}}, aErrNone, true},  // low 16 bits
      {{{"ip_address", "127.0.0.1"}, {"ip_port", "FREE"}}, aErrConnection, false},
  };
  fwnet::Listener listener;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys.back().first + std::string("=") + c.keys.back().second);
    aSettingFile_Destroy(lib, settings, nullptr);
    ASSERT_EQ(0, aSettingFile_Create(lib, "absent.config", &settings, nullptr));
    for (const auto& key : c.keys) {
      std::string value = key.second;
      if (value == "PORT") value = std::to_string(listener.port);
      if (value == "PORT+65536") value = std::to_string(listener.port + 65536);
      if (value == "FREE") value = std::to_string(fwnet::freePort());
      set(key.first, value);
    }
    stream = reinterpret_cast<aStreamRef>(this);
    EXPECT_EQ(c.expected, AERR(aStream_CreateFromSettings(lib, settings, &stream, ERR)));
    EXPECT_EQ(c.opened, stream != nullptr);
    if (stream) {
      int peer = listener.accept();
      EXPECT_GE(peer, 0);
      if (peer >= 0) close(peer);
      aStream_Destroy(lib, stream, nullptr);
      stream = nullptr;
    }
  }
}

TEST_F(StreamSettings, BadArguments) {
  EXPECT_EQ(aErrParam, AERR(aStream_CreateFromSettings(nullptr, settings, &stream, ERR)));
  EXPECT_EQ(aErrParam, AERR(aStream_CreateFromSettings(lib, settings, nullptr, ERR)));
  EXPECT_EQ(aErrParam, AERR(aStream_CreateFromSettings(lib, nullptr, &stream, ERR)));
}

// With no settings at all the stream connects to this host's own address on
// port 8006; on the private host that is 127.0.0.1.
TEST_F(StreamSettings, DefaultsConnectToThisHostOnPort8006) {
  aIOLibRef ref = lib;
  aSettingFileRef table = settings;
  fwnet::onPrivateHost([ref, table]() -> std::string {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = fwnet::loopback(8006);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0) return "cannot listen on 8006";
    aStreamRef s = nullptr;
    aErr err = aErrNone;
    aStream_CreateFromSettings(ref, table, &s, &err);
    if (err != aErrNone || !s) return "create gave " + std::to_string(err);
    int peer = accept(fd, nullptr, nullptr);
    if (peer < 0 || send(peer, "k", 1, 0) != 1) return "no client came to 8006";
    unsigned char byte = 0;
    if (fwnet::readByte(ref, s, &byte) != aErrNone || byte != 'k') return "nothing read";
    aStream_Destroy(ref, s, nullptr);
    return "";
  });
}

class AddressServices : public FwLib {};

TEST_F(AddressServices, OnAPrivateHost) {
  aIOLibRef ref = lib;
  fwnet::onPrivateHost([ref]() -> std::string {
    uint32_t address = 0;
    aErr err = aErrNone;
    // Only the loopback: 127.0.0.1 itself.
    if (aIO_GetIP4Address(ref, &address, &err) || address != 0x7F000001) return "own address";

    struct Lookup {
      const char* name;
      aErr expected;
      uint32_t address;
    };
    const Lookup lookups[] = {
        {"localhost", aErrNone, 0x7F000001},
        {"127.0.0.9", aErrNone, 0x7F000009},
        {"korvane-absent.example", aErrNotFound, 0},  // the name server knows no name
        {"bad name", aErrNotFound, 0},                // not a host name at all
    };
    for (const Lookup& l : lookups) {
      address = 0;
      err = aErrNone;
      aIO_GetNamedHostIP4Address(ref, address, vqnString(l.name), &err);
      if (err != l.expected || address != l.address)
        return std::string("look-up of ") + l.name + " gave " + std::to_string(err);
    }

    struct Reverse {
      uint32_t address;
      const char* name;
    };
    const Reverse reverses[] = {
        {0x7F000001, "localhost"},
        {0x0A010203, "10.1.2.3"},  // no name: the dotted form
    };
    for (const Reverse& r : reverses) {
      vqnString name("unchanged");
      if (aIO_GetIP4FQDomainName(ref, name, r.address, &err) || strcmp(name.c_str(), r.name) != 0)
        return std::string("name of ") + r.name + " gave " + name.c_str() + ", code " + std::to_string(err);
    }
    return "";
  });
}

TEST_F(AddressServices, BadArguments) {
  uint32_t address = 0;
  vqnString name;
  EXPECT_EQ(aErrParam, AERR(aIO_GetIP4Address(nullptr, &address, ERR)));
  EXPECT_EQ(aErrParam, AERR(aIO_GetIP4Address(lib, nullptr, ERR)));
  EXPECT_EQ(aErrParam, AERR(aIO_GetNamedHostIP4Address(nullptr, address, vqnString("localhost"), ERR)));
  EXPECT_EQ(aErrParam, AERR(aIO_GetIP4FQDomainName(nullptr, name, 0x7F000001, ERR)));
}

}  // namespace
