// The update-server client against the local update server: the exact URL
// of each query, the reply checks, base64, the reply buffer's limit, URLs
// that must never be sent, https with a test CA, and a server's faults.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ServerCommClass.h"
#include "bird_writer.h"
#include "temp_dir.h"
#include "update_server_rig.h"

namespace {

using Tessivar::Updater::ServerCommClass;

// Starts a local server process for each networked test from a generated catalogue and checks both
// ends of the exchange: what the client returns and which request targets the server recorded.
// Each test calls Start(), builds its own client on the server's URL and issues queries, then
// compares requests() with what should have been sent. That record grows through a test, so adding
// a query or changing the order of queries changes the expected lists. The base64 cases at the end
// need no server.
constexpr uint32_t kSerial = 0x1234ABCD;
// The client's reply buffer, 1,024,000 bytes. A firmware reply carries the file as base64, which
// grows it by a third, so the 3,100 payload bytes used here stay far below this.
constexpr int kCapacity = 0xFA000;

// Both builds name the same file, so the decoded bytes cannot tell 1100 from 1200; the recorded
// URL does. The build listed last, 1200, is the one the server reports as current. Entries under
// "raw" are keyed by the query string and give replies that the catalogue's regular form could not
// express.
std::string Catalogue(const std::string& birdFile) {
  std::ostringstream json;
  // In these raw literals a \n stays as backslash and n; it becomes a line feed when the server
  // parses the JSON.
  json << R"({"devices": {"1234ABCD": {"model": "Wirrel", "builds": [)"
       << R"({"build": "1100", "version": "2.0.5", "file": ")" << birdFile << R"("},)"
       << R"({"build": "1200", "version": "2.1.0", "file": ")" << birdFile << R"("}]}},)"
       << R"("fix": {"00000001 0000ABCD 00000003 FFFFFFFF": {"serial": "40F5849A", "model": "0x18", "build": "1300"}},)"
       << R"("raw": {"op=qu&sn=0000BEEF": "ok\n", "op=builds&sn=0000BEEF": "okay\n1400\r\nx\n1500;3.0.1\n",)"
       << R"("op=qu&sn=0000CAFE": "ok\n1600\nZorkal\rjunk\n"}})";
  return json.str();
}

class UpdaterServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(UpdateServer::kPython, X_OK) != 0) GTEST_SKIP() << "no " << UpdateServer::kPython;
    bird_ = bird::Writer().Loader(0x10000000, bird::Bytes(100, 1)).Firmware(0x8000, bird::Bytes(3000, 2)).File();
    ASSERT_TRUE(bird::WriteFile(dir_ / "build.bird", bird_));
  }

  // Overwrites catalogueJson in the options passed in, so callers set the other fields only. The
  // check here is EXPECT because ASSERT cannot be used in a function that returns a value; callers
  // therefore repeat it as ASSERT_TRUE(server->ready()) before using the URL.
  std::unique_ptr<UpdateServer> Start(UpdateServer::Options options = {}) {
    options.catalogueJson = Catalogue(dir_ / "build.bird");
    auto server = std::make_unique<UpdateServer>(dir_, options);
    EXPECT_TRUE(server->ready()) << server->errors();
    return server;
  }

  TempDir dir_;
  bird::Bytes bird_;
};

TEST_F(UpdaterServer, EachQuerySendsItsExactUrlAndReadsItsReply) {
  auto server = Start();
  ASSERT_TRUE(server->ready());
  ServerCommClass comm(server->url().c_str(), kCapacity);
  EXPECT_TRUE(comm.Connect());

  std::string build = "none", model = "none";
  ASSERT_TRUE(comm.QueryBuild(kSerial, build, model));
  EXPECT_EQ(build, "1200");
  EXPECT_EQ(model, "Wirrel");

  std::string text;
  ASSERT_TRUE(comm.GetBuild(kSerial, model.c_str(), build.c_str(), text));
  size_t size = 0;
  // The decoder returns malloc'd memory that belongs to the caller, hence the free() below.
  uint8_t* decoded = ServerCommClass::Base64Decode(text.c_str(), text.size(), &size);
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(bird::Bytes(decoded, decoded + size), bird_);
  free(decoded);

  // The "stale" entry must be gone afterwards: the list is replaced, not appended to.
  std::vector<std::string> builds = {"stale"}, versions;
  ASSERT_TRUE(comm.GetBuildList(kSerial, builds, versions));
  EXPECT_EQ(builds, (std::vector<std::string>{"1100", "1200"}));
  EXPECT_EQ(versions, (std::vector<std::string>{"2.0.5", "2.1.0"}));

  const uint32_t fingerprint[4] = {1, 0xABCD, 3, 0xFFFFFFFF};
  uint32_t serial = 0;
  int32_t modelNumber = 0;
  ASSERT_TRUE(comm.GetRecoveryInfo(fingerprint, &serial, &modelNumber, build));
  EXPECT_EQ(serial, 0x40F5849Au);
  EXPECT_EQ(modelNumber, 0x18);
  EXPECT_EQ(build, "1300");

  // Comparing the whole list also rules out retries and extra requests. Each fingerprint word is
  // sent as eight upper-case hex digits, joined by encoded spaces: 0xABCD becomes 0000ABCD.
  EXPECT_EQ(server->requests(), (std::vector<std::string>{
                                    "/cgi/u?op=hi&rv=2",
                                    "/cgi/u?op=qu&sn=1234ABCD",
                                    "/cgi/u?op=bird&sn=1234ABCD&fw=Wirrel&bld=1200",
                                    "/cgi/u?op=builds&sn=1234ABCD",
                                    "/cgi/u?op=fix&fp=00000001%200000ABCD%2000000003%20FFFFFFFF",
                                }));
}

TEST_F(UpdaterServer, ModelNamesFromTheServerArePercentEncoded) {
  auto server = Start();
  ASSERT_TRUE(server->ready());
  ServerCommClass comm(server->url().c_str(), kCapacity);
  std::string text;
  // The query fails because the catalogue has no such model, but it is still sent, and the URL is
  // what counts. Unencoded, the & would start a second op parameter and the # would cut off the
  // rest, including bld.
  EXPECT_FALSE(comm.GetBuild(kSerial, "Wir rel&op=x#", "12/00", text));
  EXPECT_EQ(server->requests(),
            std::vector<std::string>{"/cgi/u?op=bird&sn=1234ABCD&fw=Wir%20rel%26op%3Dx%23&bld=12%2F00"});
}

TEST_F(UpdaterServer, ReplyLinesAsTheServerWroteThem) {
  auto server = Start();
  ASSERT_TRUE(server->ready());
  ServerCommClass comm(server->url().c_str(), kCapacity);

  std::string build = "kept", model = "kept";
  // Success with no build line leaves the caller's strings alone, so a true result does not prove
  // that build was set.
  EXPECT_TRUE(comm.QueryBuild(0xBEEF, build, model)) << "a reply of ok alone";
  EXPECT_EQ(build, "kept");
  EXPECT_EQ(model, "kept");

  EXPECT_TRUE(comm.QueryBuild(0xCAFE, build, model)) << "the model line ends at a carriage return";
  EXPECT_EQ(build, "1600");
  EXPECT_EQ(model, "Zorkal");

  std::vector<std::string> builds, versions;
  // Of the lines after "okay", "1400" has no semicolon and gets an empty version, "x" is dropped,
  // and "1500;3.0.1" is split in two. The empty version keeps both lists the same length and their
  // indexes paired.
  EXPECT_TRUE(comm.GetBuildList(0xBEEF, builds, versions)) << "okay counts as ok; short lines are skipped";
  EXPECT_EQ(builds, (std::vector<std::string>{"1400", "1500"}));
  EXPECT_EQ(versions, (std::vector<std::string>{"", "3.0.1"}));

  // The server does not know this device: no "ok".
  EXPECT_FALSE(comm.QueryBuild(0x99, build, model));
  EXPECT_FALSE(comm.GetBuildList(0x99, builds, versions));
  EXPECT_TRUE(builds.empty());
  const uint32_t unknown[4] = {9, 9, 9, 9};
  // Starting at 7 shows that a failed recovery query resets its outputs, unlike QueryBuild, which
  // leaves them as they were.
  uint32_t serial = 7;
  int32_t modelNumber = 7;
  EXPECT_FALSE(comm.GetRecoveryInfo(unknown, &serial, &modelNumber, build));
  EXPECT_EQ(serial, 0u);
  EXPECT_EQ(modelNumber, -1) << "no model named";
  EXPECT_EQ(build, "");
}

TEST_F(UpdaterServer, AReplyMustLeaveRoomForItsTerminatingZero) {
  auto server = Start();
  ASSERT_TRUE(server->ready());
  std::string text;
  ServerCommClass probe(server->url().c_str(), kCapacity);
  ASSERT_TRUE(probe.GetBuild(kSerial, "Wirrel", "1200", text));
  // The length excludes the terminating zero, so a reply of N bytes needs a capacity of N + 1; the
  // two clients below sit on either side of that limit.
  const int length = static_cast<int>(probe.ReplyLength());

  ServerCommClass fits(server->url().c_str(), length + 1);
  EXPECT_TRUE(fits.GetBuild(kSerial, "Wirrel", "1200", text));
  EXPECT_FALSE(fits.Overflowed());
  ServerCommClass tooSmall(server->url().c_str(), length);
  EXPECT_FALSE(tooSmall.GetBuild(kSerial, "Wirrel", "1200", text));
  EXPECT_TRUE(tooSmall.Overflowed());
}

TEST_F(UpdaterServer, UrlsThatMustNotBeSent) {
  auto server = Start();
  ASSERT_TRUE(server->ready());
  std::string build, model;
  // A URL of 1024 characters does not fit with its zero: never sent; one of 1023 is.
  const std::string base = server->url();
  const std::string query = "?op=qu&sn=1234ABCD";
  // The filler makes the complete URL exactly 1024 characters. With a base of 28 characters and
  // the query's 18, it is 1024 - 28 - 1 - 18 = 977 times x.
  ServerCommClass longUrl((base + "/" + std::string(1024 - base.size() - 1 - query.size(), 'x')).c_str(), kCapacity);
  EXPECT_FALSE(longUrl.QueryBuild(kSerial, build, model));
  ServerCommClass justFits((base + "/" + std::string(1023 - base.size() - 1 - query.size(), 'x')).c_str(), kCapacity);
  EXPECT_FALSE(justFits.QueryBuild(kSerial, build, model)) << "sent, but the path is unknown";
  ASSERT_EQ(server->requests().size(), 1u);
  // The server records the target from "/cgi" on, so the scheme, host and port in front of it are
  // subtracted.
  EXPECT_EQ(server->requests()[0].size(), 1023u - base.find("/cgi"));

  // Only http and https.
  const std::string port = base.substr(base.rfind(':') + 1, base.find("/cgi") - base.rfind(':') - 1);
  // The slash binds tighter than the plus, so dir_ / "build.bird" is joined first. The file exists
  // and the port is listening, so a client that accepted these schemes would have something to
  // reach.
  for (const std::string& url : {"file://" + dir_ / "build.bird", "ftp://127.0.0.1:" + port + "/cgi/u",
                                 "gopher://127.0.0.1:" + port + "/cgi/u"}) {
    SCOPED_TRACE(url);
    ServerCommClass comm(url.c_str(), kCapacity);
    EXPECT_FALSE(comm.QueryBuild(kSerial, build, model));
  }
  EXPECT_EQ(server->requests().size(), 1u) << server->requests().back();
}

TEST_F(UpdaterServer, AServerThatCannotBeReachedFailsEveryQuery) {
  ServerCommClass comm("http://127.0.0.1:9/cgi/u", kCapacity);
  std::string build, model, text;
  std::vector<std::string> builds, versions;
  const uint32_t fingerprint[4] = {1, 2, 3, 4};
  uint32_t serial;
  int32_t modelNumber;
  EXPECT_TRUE(comm.Connect()) << "diagnostics only";
  EXPECT_FALSE(comm.QueryBuild(kSerial, build, model));
  EXPECT_FALSE(comm.GetBuild(kSerial, "Wirrel", "1200", text));
  EXPECT_FALSE(comm.GetBuildList(kSerial, builds, versions));
  EXPECT_FALSE(comm.GetRecoveryInfo(fingerprint, &serial, &modelNumber, build));
}

TEST_F(UpdaterServer, ServerFaultsFailTheQuery) {
  struct Case {
    const char* fault;
    bool ok;
  };
  for (const Case& c : {Case{"no-ok", false}, Case{"truncated", false}, Case{"wrong-content", false},
                        Case{"slow", false}}) {
    SCOPED_TRACE(c.fault);
    UpdateServer::Options options;
    options.fault = c.fault;
    auto server = Start(options);
    ASSERT_TRUE(server->ready());
    ServerCommClass comm(server->url().c_str(), kCapacity);
    // Without this shorter wait the slow case could succeed, as the test after this one shows for
    // a delay of one second.
    comm.SetTimeouts(5, 1);  // the slow server stays silent longer than this
    std::string build = "kept", model = "kept";
    EXPECT_EQ(comm.QueryBuild(kSerial, build, model), c.ok);
    EXPECT_EQ(build, "kept");
    // One recorded request means that a failed query is not repeated.
    EXPECT_EQ(server->requests().size(), 1u);
  }
}

TEST_F(UpdaterServer, ASlowServerWithinTheTimeOutsIsWaitedFor) {
  UpdateServer::Options options;
  options.fault = "slow";
  options.delay = 1.0;
  auto server = Start(options);
  ASSERT_TRUE(server->ready());
  ServerCommClass comm(server->url().c_str(), kCapacity);
  std::string build, model;
  EXPECT_TRUE(comm.QueryBuild(kSerial, build, model));
  EXPECT_EQ(build, "1200");
}

// A server that sends a byte now and then stays above the byte-rate floor
// for ever; each request has an overall limit, queries a shorter one than
// firmware downloads, and at it fails as an unreachable server does.
TEST_F(UpdaterServer, ATricklingServerIsGivenUpAtTheRequestLimit) {
  UpdateServer::Options options;
  options.trickle = 0.15;  // the query's reply of 15 bytes takes about 2 s
  auto server = Start(options);
  ASSERT_TRUE(server->ready());
  struct Case {
    const char* what;
    long queryLimit;
    long downloadLimit;
    bool download;
    bool ok;
  };
  // The reply "ok, 1200, Wirrel" on three lines is 3 + 5 + 7 = 15 bytes, about 2.25 s at 0.15 s
  // each, so a limit of 1 s cuts it off and 30 s does not. The limit that should not apply is set
  // to the opposite extreme, so a client that mixed up the two would fail here.
  const Case cases[] = {
      {"query past its limit", 1, 600, false, false},
      {"download past its limit", 600, 1, true, false},
      {"query within its limit, the download's shorter", 30, 1, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServerCommClass comm(server->url().c_str(), kCapacity);
    comm.SetRequestLimits(c.queryLimit, c.downloadLimit);
    std::string build = "kept", model = "kept", text = "kept";
    if (c.download) {
      EXPECT_EQ(comm.GetBuild(kSerial, "Wirrel", "1200", text), c.ok);
      EXPECT_EQ(text, "kept");
    } else {
      EXPECT_EQ(comm.QueryBuild(kSerial, build, model), c.ok);
      EXPECT_EQ(build, c.ok ? "1200" : "kept");
    }
  }
}

TEST_F(UpdaterServer, HttpsWithTheTestCaOnly) {
  if (access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "no openssl";
  ASSERT_TRUE(MakeTestCertificates(dir_));
  UpdateServer::Options options;
  options.certificate = dir_ / "server.pem";
  options.key = dir_ / "server.key";
  auto server = Start(options);
  ASSERT_TRUE(server->ready()) << server->errors();
  std::string build, model;

  ServerCommClass trusted(server->url().c_str(), kCapacity);
  trusted.SetCertificateAuthority(dir_ / "ca.pem");
  EXPECT_TRUE(trusted.QueryBuild(kSerial, build, model));
  EXPECT_EQ(build, "1200");
  // The same certificate must serve both the address and the name localhost.
  ServerCommClass byName(server->url("localhost").c_str(), kCapacity);
  byName.SetCertificateAuthority(dir_ / "ca.pem");
  EXPECT_TRUE(byName.QueryBuild(kSerial, build, model));

  ServerCommClass otherCa(server->url().c_str(), kCapacity);
  otherCa.SetCertificateAuthority(dir_ / "other-ca.pem");
  EXPECT_FALSE(otherCa.QueryBuild(kSerial, build, model));
  // With no authority set, the system's own certificates decide, and the test CA is not among
  // them.
  ServerCommClass systemCa(server->url().c_str(), kCapacity);
  EXPECT_FALSE(systemCa.QueryBuild(kSerial, build, model));
  EXPECT_EQ(server->requests().size(), 2u) << "refused before any request";
}

TEST_F(UpdaterServer, HttpsRefusesACertificateForAnotherHost) {
  if (access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "no openssl";
  ASSERT_TRUE(MakeTestCertificates(dir_));
  UpdateServer::Options options;
  options.certificate = dir_ / "server.pem";
  options.key = dir_ / "server.key";
  options.bind = "127.0.0.2";  // not a name in its certificate
  auto server = Start(options);
  ASSERT_TRUE(server->ready());
  ServerCommClass comm(server->url().c_str(), kCapacity);
  comm.SetCertificateAuthority(dir_ / "ca.pem");
  std::string build, model;
  // The authority is the right one here, so only the comparison of host and certificate can refuse
  // the connection.
  EXPECT_FALSE(comm.QueryBuild(kSerial, build, model));
  EXPECT_TRUE(server->requests().empty());
}

TEST(UpdaterBase64, DecodesWhatItEncodes) {
  struct Case {
    std::string plain;
    std::string encoded;
  };
  // The lengths 0 to 4 cover each padding form. The last value holds a zero byte, so it needs an
  // explicit length, and its encoding uses both / and +.
  const Case cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
                        {std::string("\xFF\x00\xFE", 3), "/wD+"}};
  for (const Case& c : cases) {
    size_t size = 0;
    char* text = ServerCommClass::Base64Encode(reinterpret_cast<const uint8_t*>(c.plain.data()), c.plain.size(), &size);
    // Even empty input yields a real buffer, which the caller frees; null is kept for failure.
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text, size), c.encoded);
    free(text);
    uint8_t* bytes = ServerCommClass::Base64Decode(c.encoded.c_str(), c.encoded.size(), &size);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), size), c.plain);
    free(bytes);
  }
  size_t size = 0;
  // Encoded text comes in groups of four, so three characters are refused even though "Zm9" is a
  // valid start. With its padding, "Zm8=" decodes to two bytes.
  EXPECT_EQ(ServerCommClass::Base64Decode("Zm9", 3, &size), nullptr);
  uint8_t* two = ServerCommClass::Base64Decode("Zm8=", 4, &size);
  EXPECT_EQ(size, 2u);
  free(two);
}

}  // namespace
