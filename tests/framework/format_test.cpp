// vqnString::format and formatCurrency.

#include <math.h>
#include <string.h>

#include "aKorvane2/vqnException.h"
#include "aKorvane2/vqnString.h"
#include "fw_support.h"

namespace {

// Pins the exact text made by format and formatCurrency, above all where it differs from printf:
// "%.0f" prints six decimals, extra digits are cut, zeros go before a minus sign, and a null
// string counts as empty. Each call replaces the string's content and returns it, so one object
// serves many checks.
TEST(FwStringFormat, Conversions) {
  vqnString s;
  EXPECT_STREQ("0000BEEF", s.format("%08X", 0xBEEF));
  EXPECT_STREQ("beef", s.format("%x", 0xBEEF));
  EXPECT_STREQ("-3.14", s.format("%.2f", -3.14159));
  EXPECT_STREQ("2.500000", s.format("%.0f", 2.5));
  EXPECT_STREQ("0.100000", s.format("%f", 0.1 + 1e-12));
  EXPECT_STREQ("1.99", s.format("%.2f", 1.999));  // cut, not rounded
  EXPECT_STREQ("007", s.format("%03d", 7));
  EXPECT_STREQ("00-42", s.format("%05d", -42));  // zeros go before the sign
  EXPECT_STREQ("4294967295 x 100%", s.format("%u %c %d%%", 4294967295u, 'x', 100));
  EXPECT_STREQ("<abc>", s.format("<%s>", "abc"));
  EXPECT_STREQ("<>", s.format("<%s>", static_cast<const char*>(nullptr)));
  EXPECT_STREQ("00ab", s.format("%04s", "ab"));
}

TEST(FwStringFormat, FormatMayUseItsOwnTextAsArgument) {
  vqnString s("inner");
  // The argument points into the string being replaced, so the old text must stay intact until the
  // new one is complete.
  s.format("[%s]", s.c_str());
  EXPECT_STREQ("[inner]", s.c_str());
}

TEST(FwStringFormat, SQLLiteral) {
  vqnString s;
  // Inside the literal a quote is doubled, while a dot gets a backslash in front and a backslash
  // becomes two.
  EXPECT_STREQ("E'it''s a\\.b'", s.format("%q", "it's a.b"));
  EXPECT_STREQ("E'a\\\\b'", s.format("%q", "a\\b"));
}

TEST(FwStringFormat, URLEscapeEncodesEverythingOutsideTheUnreservedSet) {
  vqnString s;
  EXPECT_STREQ("a%20b%2Fc", s.format("%r", "a b/c"));
  EXPECT_STREQ("x%26y%3Dz%23%3F%25%2B%22", s.format("%r", "x&y=z#?%+\""));
  EXPECT_STREQ("AZaz09-._~", s.format("%r", "AZaz09-._~"));
  EXPECT_STREQ("%C3%A9", s.format("%r", "\xC3\xA9"));
}

TEST(FwStringFormat, UnknownConversionsRaise) {
  const char* bad[] = {"%5d", "%ld", "%hd", "%-3d", "%", "abc%", "%z"};
  for (const char* fmt : bad) {
    vqnString s("kept");
    try {
      s.format(fmt, 1);
      ADD_FAILURE() << fmt << " did not raise";
    } catch (const vqnException& e) {
      EXPECT_EQ(aErrParam, e.code()) << fmt;
      EXPECT_STREQ("illegal formating type", e.text());
    }
    // A refused format leaves the old content, even for "abc%", where plain text comes before the
    // bad conversion.
    EXPECT_STREQ("kept", s.c_str()) << fmt;
  }
}

TEST(FwStringFormat, Currency) {
  // Halves go to the even cent, 2.125 to 2.12 and 2.135 to 2.14, unlike the cutting in format. A
  // minus sign follows the symbol.
  const struct {
    double value;
    const char* symbol;
    const char* text;
  } cases[] = {
      {1234567.891, "$", "$1,234,567.89"},
      {-12.5, "$", "$-12.50"},
      {2.125, "", "2.12"},
      {2.135, "", "2.14"},
      {0.0, "$", "$0.00"},
      {-0.5, "$", "$-0.50"},
      {123.0, "", "123.00"},
      {1000.0, "", "1,000.00"},
      {123456.07, "", "123,456.07"},
      {0.999, "", "1.00"},  // the cents carry
      {-1.996, "", "-2.00"},
  };
  for (const auto& c : cases) {
    vqnString s;
    EXPECT_STREQ(c.text, s.formatCurrency(c.value, c.symbol)) << c.value;
  }
  vqnString s;
  EXPECT_THROW(s.formatCurrency(NAN, "$"), vqnException);
}

}  // namespace
