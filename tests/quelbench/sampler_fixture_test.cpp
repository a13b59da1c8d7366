// The custom fixture's sampler against a simulated fixture over loopback
// TCP, and the conversion of button commands between text and bytes.

#include <string>
#include <vector>

#include "Korvane-models.h"
#include "sampler_rig.h"

namespace {

using namespace sampler_test;
using Bytes = std::vector<uint8_t>;

class FixtureCommands : public ::testing::Test {
 protected:
  void SetUp() override { ensureApp(); }

  // Converts through the engine and collects the lines it emits meanwhile. Engine and receiver
  // live in the same thread, so the slot runs inside the emit and `messages` is complete on
  // return.
  std::optional<size_t> toBytes(const std::string& text, uint8_t* buffer, size_t capacity) {
    messages.clear();
    QObject::connect(&engine, &QuelEngine::sig_messageForwarder, &engine,
                     [this](QString s) { messages.push_back(s.toStdString()); });
    auto n = QuelSamplerProbe::toBytes(engine, text, buffer, capacity);
    // Removes the connection made above. Otherwise the next call would add a second one and record
    // each line twice.
    QObject::disconnect(&engine, &QuelEngine::sig_messageForwarder, nullptr, nullptr);
    return n;
  }

  QuelEngine engine;
  std::vector<std::string> messages;
};

TEST_F(FixtureCommands, TextToBytes) {
  struct Case {
    const char* what;
    std::string text;
    Bytes bytes;
    std::vector<std::string> messages;
  };
  // The texts hold what a user types: "\\r" in the source is a backslash and an r, two characters
  // that become the single byte 0x0D. An unknown escape is kept as typed and reported, whereas a
  // lone backslash at the end is kept without a message.
  const Case cases[] = {
      {"plain", "abc", {0x61, 0x62, 0x63}, {}},
      {"CR LF", "\\r\\n", {0x0D, 0x0A}, {}},
      {"a trailing backslash", "ab\\", {0x61, 0x62, 0x5C}, {}},
      {"every escape", "\\\"\\'\\?\\\\\\a\\b\\f\\n\\r\\t\\v",
       {0x22, 0x27, 0x3F, 0x5C, 0x07, 0x08, 0x0C, 0x0A, 0x0D, 0x09, 0x0B}, {}},
      {"no hexadecimal escapes", "\\x41", {0x5C, 0x78, 0x34, 0x31}, {"invalid escape: \\x"}},
      {"the character after an invalid escape starts a new one", "\\q\\n", {0x5C, 0x71, 0x0A}, {"invalid escape: \\q"}},
      {"backslash before a backslash escape", "\\0\\\\", {0x5C, 0x30, 0x5C}, {"invalid escape: \\0"}},
      // The message shows the whole character, not its first byte.
      {"a two-byte character after the backslash", "\\\xC3\xA9x", {0x5C, 0xC3, 0xA9, 0x78},
       {"invalid escape: \\\xC3\xA9"}},
      {"a three-byte character after the backslash", "\\\xE2\x82\xAC", {0x5C, 0xE2, 0x82, 0xAC},
       {"invalid escape: \\\xE2\x82\xAC"}},
      {"a four-byte character after the backslash", "\\\xF0\x9F\x94\x8C\\n", {0x5C, 0xF0, 0x9F, 0x94, 0x8C, 0x0A},
       {"invalid escape: \\\xF0\x9F\x94\x8C"}},
      {"empty", "", {}, {}},
  };
  for (const Case& c : cases) {
    uint8_t buffer[64] = {};
    const std::optional<size_t> n = toBytes(c.text, buffer, sizeof buffer);
    ASSERT_TRUE(n.has_value()) << c.what;
    // Only the first *n bytes count; the conversion reports a length and its result may contain no
    // terminator.
    EXPECT_EQ(Bytes(buffer, buffer + *n), c.bytes) << c.what;
    EXPECT_EQ(messages, c.messages) << c.what;
  }
}

TEST_F(FixtureCommands, BytesToTextAndBack) {
  struct Case {
    Bytes bytes;
    std::string text;
  };
  // Control characters, quotes, question mark and backslash come back as escapes, while NUL and
  // bytes above 0x7F pass unchanged. The NUL case gives its length, as the literal would otherwise
  // end after the A.
  const Case cases[] = {
      {{0x48, 0x49, 0x0D, 0x0A}, "HI\\r\\n"},
      {{0x3F}, "\\?"},
      {{0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x22, 0x27, 0x3F, 0x5C}, "\\a\\b\\t\\n\\v\\f\\r\\\"\\'\\?\\\\"},
      {{0x41, 0x00, 0x42}, std::string("A\0B", 3)},
      {{0xFF, 0x80}, "\xFF\x80"},
  };
  for (const Case& c : cases) {
    const std::string text = QuelSamplerProbe::toText(engine, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(text, c.text);
    // The text converts back to the same bytes, NUL aside.
    if (text.find('\0') != std::string::npos) continue;
    uint8_t buffer[64] = {};
    const std::optional<size_t> n = toBytes(text, buffer, sizeof buffer);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(Bytes(buffer, buffer + *n), c.bytes);
  }
  // Typed text survives the trip, except that a plain question mark comes
  // back escaped.
  for (const std::string typed : {"ls -l\\n", "say \\\"hi\\\"\\r\\n", "\\t\\\\x"}) {
    uint8_t buffer[64] = {};
    const std::optional<size_t> n = toBytes(typed, buffer, sizeof buffer);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(QuelSamplerProbe::toText(engine, buffer, *n), typed);
  }
  uint8_t buffer[8] = {};
  const std::optional<size_t> n = toBytes("why?", buffer, sizeof buffer);
  ASSERT_TRUE(n.has_value());
  // The bytes do not record whether the question mark was typed with a backslash, and the
  // conversion to text chooses the escaped form.
  EXPECT_EQ(QuelSamplerProbe::toText(engine, buffer, *n), "why\\?");
}

TEST_F(FixtureCommands, ATextThatDoesNotFitIsRefusedWithoutWritingPastTheBuffer) {
  uint8_t buffer[8];
  std::fill(std::begin(buffer), std::end(buffer), 0xEE);
  // The buffer has 8 bytes but the call is told 4. The untouched 0xEE in the upper half proves
  // that the limit was kept. The lower half shows that a refused text still leaves its first bytes
  // behind, so the buffer is of use only when a length is returned.
  EXPECT_FALSE(toBytes("abcde", buffer, 4).has_value());
  EXPECT_EQ(Bytes(buffer, buffer + 8), (Bytes{0x61, 0x62, 0x63, 0x64, 0xEE, 0xEE, 0xEE, 0xEE}));
  ASSERT_EQ(messages.size(), 1u);
  // Exactly full is fine; escapes count as one byte.
  EXPECT_EQ(toBytes("\\r\\nab", buffer, 4), std::optional<size_t>(4));
}

// --- The sampler ---

constexpr uint8_t kFixture = 247;

// Expected read-back in order: 12 requests for pins 0 to 5, 4 for the DIP switches on pins 16 to
// 19, 2 voltages, 2 LED pins, then the system tail. Transfers of button commands do not appear in
// the list; the tests check those through the slots and the samples.
Requests fixtureReadBack(bool version, int pinWithoutState = -1) {
  Requests r;
  for (int i = 0; i < 6; ++i) {
    // The configuration comes first, the reverse of the controllers, because it decides whether
    // the state is read at all. The default of -1 matches no pin, so each state is expected.
    r.push_back(get(cmd::kDigital, 0x01, i));
    if (i != pinWithoutState) r.push_back(get(cmd::kDigital, 0x02, i));
  }
  for (int d = 0; d < 4; ++d) r.push_back(get(cmd::kDigital, 0x02, 16 + d));
  r += {get(cmd::kAnalog, 0x03, 0), get(cmd::kAnalog, 0x03, 1)};
  r += {get(cmd::kDigital, 0x02, 6), get(cmd::kDigital, 0x02, 7)};
  r += systemTail(false, version);
  return r;
}

void configureButtons(korvsim::Device& device) {
  // Slots 0 to 3 hold the commands of buttons 0 to 3. They are set up before the first run because
  // the sampler reads them for its sample.
  for (uint8_t b = 0; b < 4; ++b) device.configureSlot(0, b, 256);
}

TEST(FixtureSampler, FirstSampleReadsPinsTheDeviceUnderTestButtonsAndLeds) {
  Bench<aVsk9Fennick> bench(kFixture, 0x02470001);
  ASSERT_TRUE(bench.connected);
  configureButtons(bench.device());
  bench.device().configureSlot(0, 0, 256, {0x48, 0x49, 0x0D, 0x0A});
  bench.device().configureSlot(0, 1, 256, {0x3F});
  // DIP switches and LEDs are active low: a 0 on pin 17 must arrive as dipSwitchState[1] = 1, and
  // a 0 on pin 7 as ledState[1] = 1.
  bench.device().setValue(cmd::kDigital, 0x02, 17, 0);  // DIP switch 1 closed
  bench.device().setValue(cmd::kDigital, 0x02, 7, 0);   // LED 1 on
  bench.device().setValue(cmd::kDigital, 0x01, 4, 4);
  // Preset to a value that must survive, as the state of a pin configured as 4 is not read.
  bench.current.digitalState[4] = 1;
  // An empty slot has to replace this text with an empty one, not leave it standing.
  bench.current.button[2].command = "stale";
  bench.run();
  EXPECT_EQ(bench.requests(), fixtureReadBack(true, 4));
  ASSERT_EQ(bench.samples.size(), 1u);
  const Quel_DataStore& s = bench.samples[0];
  EXPECT_EQ(s.button[0].command, "HI\\r\\n");
  EXPECT_EQ(s.button[1].command, "\\?");
  EXPECT_EQ(s.button[2].command, "");
  EXPECT_EQ(s.dipSwitchState, (QuelArray<uint8_t, 4>{0, 1, 0, 0}));
  EXPECT_EQ(s.ledState, (QuelArray<uint8_t, 2>{0, 1}));
  EXPECT_EQ(s.dutInputVoltage, 5020000);
  EXPECT_EQ(s.dutIdVoltage, 1200000);
  EXPECT_EQ(s.digitalConfig[4], 4);
  EXPECT_EQ(s.digitalState[4], 1);  // configured as 4: not read
  EXPECT_EQ(s.digitalConfigReread, 0);
}

TEST(FixtureSampler, RequestsWritePinsIdVoltageButtonsAndLeds) {
  Bench<aVsk9Fennick> bench(kFixture, 0x02470002);
  ASSERT_TRUE(bench.connected);
  configureButtons(bench.device());
  bench.device().configureSlot(0, 2, 256, {0x6F, 0x6C, 0x64});  // "old"
  struct Case {
    const char* what;
    std::function<void(Quel_DataStore&)> change;
    Requests writes;
  };
  const std::vector<Case> cases = {
      {"ID voltage without its flag", [](Quel_DataStore& r) { r.dutIdVoltage = 900000; }, {}},
      {"ID voltage with its flag",
       [](Quel_DataStore& r) {
         r.dutIdVoltage = 900000;
         r.idVoltageChanged = 1;
       },
       {set(cmd::kAnalog, 0x03, 1, 900000, 4)}},
      {"send button 2 runs application 0 with 2", [](Quel_DataStore& r) { r.button[2].sendRequest = 1; },
       {set(cmd::kApp, 0x01, 0, 2, 4)}},
      {"LED 0 on drives its pin low", [](Quel_DataStore& r) { r.ledState[0] = 1; }, {set(cmd::kDigital, 0x02, 6, 0)}},
      {"pin 5 configuration before state",
       [](Quel_DataStore& r) {
         // State is assigned before configuration here, yet the configuration must be written
         // first.
         r.digitalState[5] = 0;
         r.digitalConfig[5] = 1;
       },
       {set(cmd::kDigital, 0x01, 5, 1), set(cmd::kDigital, 0x02, 5, 0)}},
      {"an equal record writes nothing", [](Quel_DataStore&) {}, {}},
  };
  for (const Case& c : cases) {
    // A plain run before each case supplies a fresh sample, so the request differs from the device
    // only by that case's change.
    bench.run();
    ASSERT_EQ(bench.samples.size(), 1u) << c.what;
    Quel_DataStore request = bench.samples.back();
    c.change(request);
    bench.run(&request);
    Requests expected = c.writes;
    expected += fixtureReadBack(false);
    EXPECT_EQ(bench.requests(), expected) << c.what;
    EXPECT_EQ(bench.samples.size(), 1u) << c.what;
    EXPECT_TRUE(bench.messages.empty()) << c.what;
  }
  // These are left over from earlier cases and were read again by the later runs, so they show
  // what the device kept. Sending button 2 must not have altered its stored text.
  EXPECT_EQ(bench.current.dutIdVoltage, 900000);
  EXPECT_EQ(bench.current.ledState[0], 1);
  EXPECT_EQ(bench.current.button[2].command, "old");
}

TEST(FixtureSampler, SettingAButtonStoresTheConvertedBytesAfterRunningTheOldCommand) {
  Bench<aVsk9Fennick> bench(kFixture, 0x02470003);
  ASSERT_TRUE(bench.connected);
  configureButtons(bench.device());
  bench.device().configureSlot(0, 2, 256, {0x6F, 0x6C, 0x64});
  bench.run();
  Quel_DataStore request = bench.samples.back();
  request.button[2].setRequest = 1;
  request.button[2].sendRequest = 1;
  // The explicit length carries the NUL into the string. Conversion stops there, so only "go", CR
  // and LF reach the slot: 0x67, 0x6F, 0x0D, 0x0A.
  request.button[2].command = std::string("go\\r\\n\0ignored", 13);
  bench.run(&request);
  Requests expected = {set(cmd::kApp, 0x01, 0, 2, 4)};
  expected += fixtureReadBack(false);
  EXPECT_EQ(bench.requests(), expected);
  EXPECT_EQ(bench.device().slotContents(0, 2), (Bytes{0x67, 0x6F, 0x0D, 0x0A}));
  ASSERT_EQ(bench.samples.size(), 1u);
  // The text comes from the slot, not from the request: the part after the NUL is gone.
  EXPECT_EQ(bench.samples[0].button[2].command, "go\\r\\n");

  // An empty command stores no bytes.
  request = bench.samples.back();
  // The flag asks for the store, not the text, so an empty command clears the slot instead of
  // being skipped.
  request.button[2].setRequest = 1;
  request.button[2].command.clear();
  bench.run(&request);
  EXPECT_EQ(bench.device().slotContents(0, 2), Bytes{});
  EXPECT_TRUE(bench.messages.empty());

  // A command too long for the engine's buffer is refused with a line and
  // leaves the stored one alone.
  bench.device().configureSlot(0, 1, 256, {0x78});
  request = bench.samples.back();
  request.button[1].setRequest = 1;
  // No escapes in it, so all 16001 characters would need a byte each.
  request.button[1].command = std::string(16001, 'z');
  bench.run(&request);
  EXPECT_EQ(bench.device().slotContents(0, 1), Bytes{0x78});
  ASSERT_EQ(bench.messages.size(), 1u);
  // The refusal does not end the call; the read-back still completes and delivers its sample.
  EXPECT_EQ(bench.samples.size(), 1u);
}

TEST(FixtureSampler, ThreeFailuresStopAfterTheIdVoltageRead) {
  Bench<aVsk9Fennick> bench(kFixture, 0x02470004);
  ASSERT_TRUE(bench.connected);
  configureButtons(bench.device());
  bench.run();
  Quel_DataStore request = bench.samples.back();
  request.dutIdVoltage = 1;
  request.idVoltageChanged = 1;
  // Hits the ID voltage write and both voltage reads, which together make the three errors that
  // end the call.
  bench.device().forceError(cmd::kAnalog, std::nullopt, kRefused);
  bench.run(&request);
  Requests expected = {set(cmd::kAnalog, 0x03, 1, 1, 4)};
  Requests reads = fixtureReadBack(false);
  // Keeps the 12 pin requests, 4 DIP switch reads and 2 voltage reads. The LED pins and the system
  // tail follow the stop and must not be requested.
  expected.insert(expected.end(), reads.begin(), reads.begin() + 12 + 4 + 2);
  EXPECT_EQ(bench.requests(), expected);
  EXPECT_TRUE(bench.samples.empty());
  EXPECT_EQ(bench.errorTexts(),
            (std::vector<std::string>{"quel.DUT.setIDVoltage(1);", "quel.DUT.getInputVoltage(&microvolts);",
                                      "quel.DUT.getIDVoltage(&microvolts);"}));
}

}  // namespace
