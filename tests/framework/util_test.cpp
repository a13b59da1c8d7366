// aString and aUtil: plain string helpers, parsing, formatting, big-endian.

#include <string.h>

#include "aKorvane2/aUtil.h"
#include "fw_support.h"

namespace {

// Checks the aString and aUtil helpers by comparing their results with fixed expected values. The
// parsing tests run tables of text, error code and value, and fill the output with a marker
// beforehand, so a refused input must both give its error and leave the output untouched. The
// formatting, file name and byte order tests compare whole strings or raw bytes. Each test builds
// its own buffers and shares no state with the others.
TEST(FwUtil, StringHelpers) {
  EXPECT_STREQ("world", aString_StartsWith("hello world", "hello "));
  EXPECT_EQ(nullptr, aString_StartsWith("hello", "help"));
  const char* text = "abc";
  // EXPECT_EQ compares addresses here: an empty prefix must give back the very pointer passed in.
  EXPECT_EQ(text, aString_StartsWith(text, ""));

  char out[8];
  // A line end is copied along with the word before it, while a space or tab stays at the start of
  // the rest.
  const char* rest = aString_CopyToWS(out, sizeof out, "key\r\n value");
  EXPECT_STREQ("key\r\n", out);
  EXPECT_STREQ(" value", rest);
  // Size 4 leaves room for three characters and the terminator, so the rest starts at "d" and a
  // caller can go on from there.
  rest = aString_CopyToWS(out, 4, "abcdef");
  EXPECT_STREQ("abc", out);
  EXPECT_STREQ("def", rest);
  rest = aString_CopyToWS(out, sizeof out, "a\tb");
  EXPECT_STREQ("a", out);
  EXPECT_STREQ("\tb", rest);

  rest = aString_CopyToChar(out, sizeof out, "name=value", '=');
  EXPECT_STREQ("name", out);
  EXPECT_STREQ("value", rest);
  rest = aString_CopyToChar(out, sizeof out, "plain", '=');
  EXPECT_STREQ("plain", out);
  // Without the delimiter the rest points at the terminator, not null; null is kept for a copy
  // that does not fit.
  EXPECT_EQ('\0', *rest);
  // A copy that does not fit is refused, never overflowed.
  char small[4] = {'Q', 'Q', 'Q', 'Q'};
  EXPECT_EQ(nullptr, aString_CopyToChar(small, sizeof small, "abcd=1", '='));
  EXPECT_EQ('\0', small[0]);
  // The last byte keeps its marker, so the refused copy wrote neither a fourth character nor a
  // terminator there.
  EXPECT_EQ('Q', small[3]);
  EXPECT_NE(nullptr, aString_CopyToChar(small, sizeof small, "abc=1", '='));
  EXPECT_STREQ("abc", small);
}

TEST(FwUtil, ParseInt) {
  const struct {
    const char* text;
    aErr err;
    int value;
  } cases[] = {
      {"", aErrNone, 0},      {"42", aErrNone, 42},        {"-42", aErrNone, -42},   {"0x1F", aErrNone, 31},
      {"0x1f", aErrNone, 31}, {"x10", aErrNone, 16},       {"-0x10", aErrNone, -16}, {"0-5", aErrNone, -5},
      {"12a", aErrParam, 0},  {"0x1x2", aErrParam, 0},     {"1-2", aErrParam, 0},    {"--1", aErrParam, 0},
      {" 1", aErrParam, 0},   {"4294967295", aErrNone, -1}, {"0X1F", aErrParam, 0},
  };
  for (const auto& c : cases) {
    int value = 12345;
    EXPECT_EQ(c.err, AERR(aUtil_ParseInt(&value, c.text, ERR))) << c.text;
    // 4294967295 is 0xFFFFFFFF, accepted as 32 bits and read back as -1.
    EXPECT_EQ(c.err == aErrNone ? c.value : 12345, value) << c.text;
  }
}

TEST(FwUtil, ParseFloat) {
  const struct {
    const char* text;
    aErr err;
    float value;
  } cases[] = {
      {"", aErrNone, 0.0f},     {"1.5", aErrNone, 1.5f},    {"-2.25", aErrNone, -2.25f}, {"2.25-", aErrNone, -2.25f},
      {".5", aErrNone, 0.5f},   {"1.2.3", aErrParam, 0.0f}, {"--1", aErrParam, 0.0f},    {"1e3", aErrParam, 0.0f},
  };
  for (const auto& c : cases) {
    float value = 99.0f;
    EXPECT_EQ(c.err, AERR(aUtil_ParseFloat(&value, c.text, ERR))) << c.text;
    // One minus sign may lead or trail, so "2.25-" gives -2.25; exponents are refused.
    EXPECT_FLOAT_EQ(c.err == aErrNone ? c.value : 99.0f, value) << c.text;
  }
}

TEST(FwUtil, IP4Addresses) {
  const struct {
    const char* text;
    aErr err;
    uint32_t value;
  } cases[] = {
      {"192.168.1.20", aErrNone, 0xC0A80114u}, {"10.5", aErrNone, 0x0A000005u}, {"", aErrNone, 0u},
      {"1.2.3", aErrNone, 0x01020003u},        {"192.168.1.300", aErrParse, 0}, {"1.2.3.4.5", aErrParse, 0},
      {"1.2.a.4", aErrParse, 0},               {"255.255.255.255", aErrNone, 0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    uint32_t value = 7;
    EXPECT_EQ(c.err, AERR(aUtil_UInt32FromIP4Address(&value, c.text, ERR))) << c.text;
    EXPECT_EQ(c.err == aErrNone ? c.value : 7u, value) << c.text;
  }
  // The longest address has 15 characters, which with the terminator fills this buffer exactly.
  char out[16];
  EXPECT_EQ(aErrNone, AERR(aUtil_FormatIP4Address(out, 0xC0A80114u, ERR)));
  EXPECT_STREQ("192.168.1.20", out);
  EXPECT_EQ(aErrNone, AERR(aUtil_FormatIP4Address(out, 0xFFFFFFFFu, ERR)));
  EXPECT_STREQ("255.255.255.255", out);
}

TEST(FwUtil, FileNameParts) {
  const struct {
    const char* name;
    const char* extension;
    const char* root;
  } cases[] = {
      {"main.c", ".c", "main"}, {"archive.tar.gz", ".gz", "archive.tar"}, {".profile", "", ".profile"},
      {"noext", "", "noext"},   {"", "", ""},                             {"a.", ".", "a"},
  };
  for (const auto& c : cases) {
    char extension[128];
    char root[128];
    EXPECT_EQ(aErrNone, AERR(aUtil_GetFileExtension(extension, c.name, ERR)));
    EXPECT_EQ(aErrNone, AERR(aUtil_GetFileRoot(root, c.name, ERR)));
    EXPECT_STREQ(c.extension, extension) << c.name;
    // Only the last dot splits a name, and a leading dot does not: ".profile" is all root.
    EXPECT_STREQ(c.root, root) << c.name;
  }
  std::string longName(200, 'n');
  longName += ".x";
  char root[128];
  aUtil_GetFileRoot(root, longName.c_str(), nullptr);
  // The 200-character root is cut to 127, leaving the last byte of the buffer for the terminator.
  EXPECT_EQ(127u, strlen(root));
}

TEST(FwUtil, BigEndianStoreAndRetrieve) {
  unsigned char b[8];
  aUtil_StoreInt32(b, 0x12345678);
  EXPECT_EQ(0, memcmp(b, "\x12\x34\x56\x78", 4));
  EXPECT_EQ(0x12345678, aUtil_RetrieveInt(b));
  aUtil_StoreShort(b, 0xFFFE);
  // The same bytes FF FE read as -2 signed and 65534 unsigned.
  EXPECT_EQ(-2, aUtil_RetrieveShort(b));
  EXPECT_EQ(0xFFFE, aUtil_RetrieveUShort(b));
  aUtil_StoreFloat(b, 1.0f);
  EXPECT_EQ(0, memcmp(b, "\x3F\x80\x00\x00", 4));
  EXPECT_FLOAT_EQ(1.0f, aUtil_RetrieveFloat(b));
  uint64_t stored = aUtil_StoreLong(b, 0x0102030405060708L);
  EXPECT_EQ(0, memcmp(b, "\x01\x02\x03\x04\x05\x06\x07\x08", 8));
  uint64_t inMemory;
  memcpy(&inMemory, b, 8);
  // The returned value has the memory layout of the stored bytes, so on a little-endian machine it
  // is 0x0807060504030201, not the argument.
  EXPECT_EQ(inMemory, stored);
  aUtil_StoreInt(b, -1);
  EXPECT_EQ(0, memcmp(b, "\xFF\xFF\xFF\xFF", 4));
}

}  // namespace
