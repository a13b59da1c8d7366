// vqnString::format, the library's own small formatter, and formatCurrency.

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "aIOInternal.h"
#include "aKorvane2/vqnException.h"
#include "aKorvane2/vqnString.h"

namespace {

// Builds formatted text in a separate string and hands its buffer to the target through assume
// once it is complete. Arguments may therefore point into the target's own text, and an exception
// leaves that text as it was. format walks the format string and converts the arguments in order,
// with helpers for fixed-point, URL and SQL text. formatCurrency rounds to cents and groups the
// integer digits by thousands.
[[noreturn]] void sIllegalFormat() { throw vqnException(aErrParam, "illegal formating type"); }

// The digits of a double's integer part followed by the cut (not rounded)
// fraction digits.
void sAppendFixed(vqnString& out, double value, unsigned long precision) {
  // Tested before the cast below, which has no defined result for NaN or infinity.
  if (isnan(value) || isinf(value)) {
    if (isinf(value) && value < 0) out += "-";
    out += isnan(value) ? "nan" : "inf";
    return;
  }
  if (value < 0) {
    out += "-";
    value = -value;
  }
  double whole = floor(value);
  char digits[400];
  // 1e19 is below the top of a 64-bit unsigned integer, so the cast fits; larger doubles have up
  // to 309 digits, for which the buffer has room.
  if (whole < 1e19) {
    snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(whole));
  } else {
    snprintf(digits, sizeof digits, "%.0f", whole);
  }
  out += static_cast<const char*>(digits);
  out += ".";
  double fraction = value - whole;
  // format passes 0 when no precision is given, so 0 means six digits here.
  if (precision == 0) precision = 6;
  for (unsigned long i = 0; i < precision; ++i) {
    fraction *= 10.0;
    double digit = floor(fraction);
    // Rounding in the multiplication could reach 10, which would print ':'.
    if (digit > 9) digit = 9;
    out += static_cast<char>('0' + static_cast<int>(digit));
    fraction -= digit;
  }
}

// Percent-encodes every byte outside the unreserved set of URLs.
void sAppendURLEscaped(vqnString& out, const char* text) {
  static const char kHex[] = "0123456789ABCDEF";
  // Unsigned bytes keep c >> 4 within 0 to 15 from 0x80 up: 0xC3 becomes %C3.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    unsigned char c = *p;
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
}

// A backslash starts an escape inside E'...', so it is doubled, as a quote is: it's becomes
// E'it''s'.
void sAppendSQLLiteral(vqnString& out, const char* text) {
  out += "E'";
  for (const char* p = text; *p; ++p) {
    if (*p == '\'') {
      out += "''";
    } else if (*p == '.') {
      out += "\\.";
    } else if (*p == '\\') {
      out += "\\\\";
    } else {
      out += *p;
    }
  }
  out += '\'';
}

// Moves the caller's pointer past the digits; with none it returns 0.
unsigned long sDigits(const char*& p) {
  unsigned long n = 0;
  while (*p >= '0' && *p <= '9') {
    n = n * 10 + static_cast<unsigned long>(*p - '0');
    ++p;
  }
  return n;
}

}  // namespace

const char* vqnString::format(const char* fmt, ...) {
  vqnString result;
  if (!fmt) fmt = "";
  va_list args;
  va_start(args, fmt);
  try {
    for (const char* p = fmt; *p; ++p) {
      if (*p != '%') {
        result += *p;
        continue;
      }
      ++p;
      unsigned long width = 0;
      unsigned long precision = 0;
      // Only a leading 0 introduces a width, so %05d is read as one, but %5d ends in the default
      // case and throws.
      if (*p == '0') {
        ++p;
        width = sDigits(p);
      }
      if (*p == '.') {
        ++p;
        precision = sDigits(p);
      }
      vqnString converted;
      char scratch[24];
      switch (*p) {
        case 'd':
          snprintf(scratch, sizeof scratch, "%d", va_arg(args, int));
          converted = static_cast<const char*>(scratch);
          break;
        case 'u':
          snprintf(scratch, sizeof scratch, "%u", va_arg(args, unsigned int));
          converted = static_cast<const char*>(scratch);
          break;
        case 'x':
          snprintf(scratch, sizeof scratch, "%x", va_arg(args, unsigned int));
          converted = static_cast<const char*>(scratch);
          break;
        case 'X':
          snprintf(scratch, sizeof scratch, "%X", va_arg(args, unsigned int));
          converted = static_cast<const char*>(scratch);
          break;
        case 'c':
          converted += static_cast<char>(va_arg(args, int));
          break;
        case 's': {
          const char* text = va_arg(args, const char*);
          converted = text ? text : "";
          break;
        }
        case 'q': {
          const char* text = va_arg(args, const char*);
          sAppendSQLLiteral(converted, text ? text : "");
          break;
        }
        case 'r': {
          const char* text = va_arg(args, const char*);
          sAppendURLEscaped(converted, text ? text : "");
          break;
        }
        case 'f':
          // Goes straight to the result and skips the padding below, so a width has no effect on
          // f.
          sAppendFixed(result, va_arg(args, double), precision);
          continue;
        case '%':
          converted = "%";
          break;
        default:  // includes the terminator after a final "%"
          sIllegalFormat();
      }
      // %05d with 42 adds three zeros and gives 00042.
      for (unsigned long n = converted.length(); n < width; ++n) result += '0';
      result += converted;
    }
  } catch (...) {
    // va_end must run on this path too, before the exception leaves.
    va_end(args);
    throw;
  }
  va_end(args);
  assume(result);
  return c_str();
}

const char* vqnString::formatCurrency(double value, const char* symbol) {
  // Below 9.2e18 the cast to a signed 64-bit integer fits; NaN needs its own test because it
  // compares false with >=.
  if (isnan(value) || fabs(value) >= 9.2e18) throw vqnException(aErrRange, "currency value out of range");
  long long whole = static_cast<long long>(trunc(value));
  double fraction = (value - static_cast<double>(whole)) * 100.0;
  long long cents = static_cast<long long>(trunc(fraction));
  double next = fabs((fraction - static_cast<double>(cents)) * 10.0);
  long long away = value < 0 ? -1 : 1;
  // next is ten times what is left past the cents. About 5 counts as a tie and goes to the even
  // cent: 2.125 gives 2.12 and 2.375 gives 2.38. The tolerance absorbs binary fractions that just
  // miss the half.
  if (fabs(next - 5.0) <= 0.01) {
    if (cents % 2 != 0) cents += away;
  } else if (next > 5.0) {
    cents += away;
  }
  // Cents that round up to a whole unit carry into the integer part.
  if (cents == 100 || cents == -100) {
    // 1.999 has 99 cents and next near 9, so the cents reach 100 and the result is 2.00.
    whole += away;
    cents = 0;
  }
  char digits[24];
  unsigned long long magnitude = whole < 0 ? 0ULL - static_cast<unsigned long long>(whole)
                                           : static_cast<unsigned long long>(whole);
  snprintf(digits, sizeof digits, "%llu", magnitude);
  vqnString result(symbol ? symbol : "");
  // The sign comes from value because whole is 0 for -0.5.
  if (value < 0) result += '-';
  size_t n = strlen(digits);
  // The first group takes the 1 to 3 digits left over: 1234567 has 7 digits, so 1 comes first,
  // then 234 and 567.
  size_t first = n % 3 == 0 ? 3 : n % 3;
  if (n <= 3) first = n;
  result.append(digits, first);
  for (size_t i = first; i < n; i += 3) {
    result += ',';
    result.append(digits + i, 3);
  }
  result += '.';
  long long c = cents < 0 ? -cents : cents;
  if (c < 10) result += '0';
  result += static_cast<long>(c);
  assume(result);
  return c_str();
}
