// vqnString: storage growth, appending and the in-place edits.

#include <string.h>

#include <string>

#include "aKorvane2/vqnException.h"
#include "aKorvane2/vqnString.h"
#include "fw_support.h"

namespace {

// The expected capacities follow from the rule of text length plus 32: 0 + 32 for the empty
// string, 5 + 32 for "hello". They are exact, so a changed growth rule needs new numbers here.
TEST(FwString, ConstructionAndGrowth) {
  vqnString empty;
  EXPECT_STREQ("", empty.c_str());
  EXPECT_EQ(32u, empty.capacity());
  // The cast picks the text constructor; a null pointer counts as empty text.
  vqnString fromNull(static_cast<const char*>(nullptr));
  EXPECT_STREQ("", fromNull.c_str());
  vqnString hello("hello");
  EXPECT_EQ(5u, hello.length());
  EXPECT_EQ(37u, hello.capacity());
  EXPECT_STREQ("-42", vqnString(-42).c_str());
  // Growing: the needed length plus 32, or half as much again as the
  // capacity when that is more.
  vqnString s;
  std::string expected;
  for (int i = 0; i < 40; ++i) {
    s += 'x';
    expected += 'x';
  }
  EXPECT_EQ(expected, s.c_str());
  // At the 33rd character the choice is between 33 + 32 = 65 and one and a half times 32, which is
  // 48; the larger wins. The remaining seven characters fit.
  EXPECT_EQ(33u + 32u, s.capacity());  // grew once, at the 33rd character
  s = "short";
  EXPECT_EQ(65u, s.capacity());  // storage kept when it fits
  // Assigning or appending null changes nothing, whereas constructing from null gives an empty
  // string.
  s = static_cast<const char*>(nullptr);
  EXPECT_STREQ("short", s.c_str());
  s += static_cast<const char*>(nullptr);
  EXPECT_STREQ("short", s.c_str());
}

// A string built to 1 MB by appending pieces, a byte at a time included:
// every growth copies the text so far, and what the growths copy together
// stays within a small multiple of the final length.
TEST(FwString, AppendingCopiesEachByteABoundedNumberOfTimes) {
  const size_t target = size_t{1} << 20;
  // Pieces of 1, 3 and 40 bytes; the last is longer than the 32 bytes an empty string starts with,
  // so the first append already has to grow.
  for (const char* piece : {"x", "abc", "0123456789012345678901234567890123456789"}) {
    const size_t n = strlen(piece);
    vqnString s;
    size_t copied = 0;
    size_t capacity = s.capacity();
    while (s.length() < target) {
      const size_t before = s.length();
      // A single byte goes through the character operator, the longer pieces through the text
      // operator, so both ways of appending are measured.
      if (n == 1)
        s += piece[0];
      else
        s += piece;
      if (s.capacity() != capacity) copied += before;  // a new buffer took the old text
      capacity = s.capacity();
    }
    // Growth by half keeps the sum down: if the last move copies L bytes, the ones before copy at
    // most about 2/3 L, 4/9 L and so on, together less than 3 L, and L is no more than the final
    // length.
    EXPECT_LE(copied, 3 * s.length()) << n << "-byte pieces";
    // The other side of the bargain: few copies must not be bought with storage far larger than
    // the text.
    EXPECT_LE(s.capacity(), 2 * s.length()) << n << "-byte pieces";
    EXPECT_EQ(0, memcmp(s.c_str() + s.length() - n, piece, n)) << n << "-byte pieces";
  }
}

TEST(FwString, AppendingItselfAndNumbers) {
  vqnString s("abc");
  // Source and target are the same storage. The first copied character overwrites the closing
  // zero, so the length has to be fixed before copying; a copy that looks for the zero as it goes
  // would not find it. The 12 characters fit into 3 + 32, so no growth is involved.
  s += s;
  s += s.c_str();
  EXPECT_STREQ("abcabcabcabc", s.c_str());
  vqnString n;
  // The casts choose the overload: the short types must come out as numbers, not as characters.
  n += static_cast<short>(-7);
  n += ',';
  n += static_cast<unsigned short>(65535);
  n += ',';
  // Written as a difference because 2147483648 does not fit an int; with a plain minus sign the
  // literal would have type long and pick another overload.
  n += -2147483647 - 1;
  n += ',';
  n += 4294967295u;
  n += ',';
  n += -9000000000L;
  n += ',';
  n += 18000000000UL;
  // An unsigned char is appended as the character itself, not as the number 33.
  n += static_cast<unsigned char>('!');
  EXPECT_STREQ("-7,65535,-2147483648,4294967295,-9000000000,18000000000!", n.c_str());
}

// Trailing zeros go, but one digit stays after the point: 3 gives "3.0" and 0.25 stays as it is.
// The values are exact in binary except 0.00001, whose digits lie too far back to be printed and
// leave "0.0".
TEST(FwString, FloatsKeepOneDigitAfterThePoint) {
  const struct {
    float value;
    const char* text;
  } cases[] = {{3.0f, "3.0"}, {0.25f, "0.25"}, {1.5f, "1.5"}, {2.0f, "2.0"}, {-0.125f, "-0.125"}, {0.00001f, "0.0"}};
  for (const auto& c : cases) {
    vqnString s;
    s += c.value;
    EXPECT_STREQ(c.text, s.c_str()) << c.value;
  }
}

TEST(FwString, TrimAndCut) {
  struct Case {
    const char* text;
    int op;  // 0 trim, 1 trimTo, 2 keepTo
    char c;
    // Selects the last separator instead of the first; trim has no use for it.
    bool fromEnd;
    const char* result;
  };
  const Case cases[] = {
      {" \t\r\n ab c \n", 0, 0, false, "ab c"}, {"   ", 0, 0, false, ""},
      {"a/b/c", 1, '/', false, "b/c"},         {"a/b/c", 1, '/', true, "a/b"},
      {"abc", 1, '/', false, "abc"},           {"a/b/c", 2, '/', false, "a"},
      {"a/b/c", 2, '/', true, "c"},            {"abc", 2, '/', true, "abc"},
  };
  for (const Case& c : cases) {
    vqnString s(c.text);
    if (c.op == 0) s.trim();
    // trimTo removes the outer part together with the separator, keepTo keeps only that part. For
    // "a/b/c" from the end they give "a/b" and "c". Without a separator both leave the text alone.
    if (c.op == 1) s.trimTo(c.c, c.fromEnd);
    if (c.op == 2) s.keepTo(c.c, c.fromEnd);
    EXPECT_STREQ(c.result, s.c_str()) << c.text << " op " << c.op;
    // The text comparison stops at the first zero byte, so a length that was not brought up to
    // date would only show here.
    EXPECT_EQ(strlen(c.result), s.length());
  }
}

TEST(FwString, TruncateAndSubstring) {
  const struct {
    const char* text;
    const char* suffix;
    const char* result;
  } truncations[] = {{"name.txt", ".txt", "name"}, {"name.doc", ".txt", "name.doc"}, {".txt", ".txt", ""}};
  for (const auto& c : truncations) {
    vqnString s(c.text);
    // Only a suffix at the very end is cut: "name.doc" stays whole, and ".txt" without ".txt" is
    // empty.
    s.truncate(c.suffix);
    EXPECT_STREQ(c.result, s.c_str());
    EXPECT_EQ(strlen(c.result), s.length());
  }
  const struct {
    // A count beyond the end is cut back, so 2,100 gives "llo", and a count of 0 empties the
    // string. A start at or past the end, as in 5,1 and 7,2, leaves the string unchanged.
    unsigned long start, count;
    const char* result;
  } parts[] = {{2, 100, "llo"}, {7, 2, "hello"}, {0, 2, "he"}, {0, 99, "hello"}, {1, 0, ""}, {1, 3, "ell"}, {5, 1, "hello"}};
  for (const auto& c : parts) {
    vqnString s("hello");
    s.substring(c.start, c.count);
    EXPECT_STREQ(c.result, s.c_str()) << c.start << "," << c.count;
  }
}

TEST(FwString, CaseAndTests) {
  vqnString s("hello World 1");
  // These three calls change the string in place and return its text, so their order matters: the
  // checks below work on "Hello world 1".
  EXPECT_STREQ("HELLO WORLD 1", s.uppercase());
  EXPECT_STREQ("hello world 1", s.lowercase());
  EXPECT_STREQ("Hello world 1", s.capitalize());
  EXPECT_TRUE(s.startsWith("Hel"));
  EXPECT_TRUE(s.startsWith(""));
  EXPECT_FALSE(s.startsWith(nullptr));
  // The prefix is longer than the string, and the comparison must not run past the end of either.
  EXPECT_FALSE(s.startsWith("Hello world 1 and more"));
  EXPECT_TRUE(s.endsWith("d 1"));
  EXPECT_FALSE(s.endsWith("d 2"));
  EXPECT_FALSE(s.endsWith(nullptr));
  EXPECT_EQ(3u, s.countChar('l'));
}

TEST(FwString, ContainsAndReplace) {
  vqnString s("hello");
  EXPECT_EQ(3u, s.contains("lo", 0));
  // The search starts at index 4, where only "o" is left. The value for not found is the largest
  // 32-bit number, since 0 is a valid position; an empty pattern counts as not found.
  EXPECT_EQ(0xFFFFFFFFu, s.contains("lo", 4));
  EXPECT_EQ(0xFFFFFFFFu, s.contains("", 0));
  EXPECT_EQ(0xFFFFFFFFu, s.contains("x", 0));
  const struct {
    const char* text;
    const char* what;
    const char* with;
    bool first;
    const char* result;
  } cases[] = {
      {"a.b.c", ".", "::", false, "a::b::c"}, {"a.b.c", ".", "::", true, "a::b.c"},
      {"aaa", "a", "aa", false, "aaaaaa"},     {"abc", "x", "y", false, "abc"},
      {"abab", "ab", "", false, ""},           {"abc", "", "y", false, "abc"},
  };
  for (const auto& c : cases) {
    vqnString r(c.text);
    // Replaced text is not searched again, or "a" to "aa" would not come to an end; "aaa" gives
    // exactly six letters. An empty pattern changes nothing.
    r.replace(c.what, c.with, c.first);
    EXPECT_STREQ(c.result, r.c_str()) << c.text << " " << c.what;
  }
}

TEST(FwString, BuildPathJoinsWithOneSlash) {
  const struct {
    const char* left;
    const char* right;
    const char* result;
  } cases[] = {{"./", "/a", "./a"}, {"", "usr", "/usr"}, {"a", "b", "a/b"}, {"a//", "//b", "a///b"}};
  for (const auto& c : cases) {
    vqnString s(c.left);
    // At most one slash is dropped on each side before one is put between: "a//" and "//b" become
    // "a/" and "/b", hence three slashes. An empty left side still gets the slash, so "usr" turns
    // into "/usr".
    s.buildPath(vqnString(c.right));
    EXPECT_STREQ(c.result, s.c_str());
  }
}

TEST(FwString, CopyAssumeAndEnsure) {
  vqnString s("abcdef");
  // Filled with letters, so the closing zero in the result must come from the copy. Size 4 leaves
  // room for three characters and that zero.
  char buffer[4] = {'Q', 'Q', 'Q', 'Q'};
  s.copyToBuffer(buffer, 4);
  EXPECT_STREQ("abc", buffer);
  // With no room or no target there is nothing to write; both calls just have to return.
  s.copyToBuffer(buffer, 0);
  s.copyToBuffer(nullptr, 4);
  vqnString other("taken over");
  // The text moves over, and the source is left empty but in working order, as the append below
  // shows.
  s.assume(other);
  EXPECT_STREQ("taken over", s.c_str());
  EXPECT_STREQ("", other.c_str());
  other += "still usable";
  EXPECT_STREQ("still usable", other.c_str());
  // Hands out raw storage and resets the length to 0, so the old text is gone.
  char* room = s.ensure(100);
  EXPECT_GE(s.capacity(), 100u);
  EXPECT_EQ(0u, s.length());
  memcpy(room, "xyz", 3);
  // Text written directly into the storage is unknown to the string until its length is set. The
  // check after it also needs a zero byte behind the z, which memcpy does not write.
  s.setLength(3);
  EXPECT_STREQ("xyz", s.c_str());
}

}  // namespace
