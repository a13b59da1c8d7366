// The tokenizer's scanner: reading lines from the current source, reading
// characters with the backslash escapes, comments, and scanning one token.

#include <stdlib.h>
#include <string.h>

#include <string>

#include "aStreamInternal.h"
#include "aTokenizerInternal.h"

namespace {

// Turns source bytes into tokens in three layers: sTokenizer_NextLine fills tk->line, nextChar
// hands out its characters, and sGetToken picks a scanner by the character's class. They share
// readPosition, charStart and lineGeneration, so a line has to be read before sGetToken can find a
// token in it. A backslash at a line's end or an open comment pulls in the next line in the middle
// of a scan, so a saved position holds only while lineGeneration stays the same. Running out of
// memory is kept in tk->failure, which also stops further lines from being read.
constexpr size_t kLineStep = 40;
constexpr size_t kDocGrowth = 48;

// The tests run in order: tab, line feed and carriage return lie below 0x20, so they have to be
// matched before the control characters become invalid. Printable characters that no test names,
// such as "+" or "$", fall through to special.
constexpr uint8_t sClassOf(int c) {
  return c < 0 ? kClassInvalid
         : c >= 0x80 ? kClassHigh
         : c == '\t' || c == ' ' ? kClassBlank
         : c == '\n' || c == '\r' ? kClassNewline
         : c == '`' || c < 0x20 || c == 0x7F ? kClassInvalid
         : (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ? kClassIdentifier
         : c >= '0' && c <= '9' ? kClassDigit
                                : kClassSpecial;
}

// Filled at compile time, one entry for each byte value, so a character from nextChar can index it
// once -1 is ruled out.
struct CCMapBuilder {
  uint8_t map[256];
  constexpr CCMapBuilder() : map() {
    for (int c = 0; c < 256; ++c) map[c] = sClassOf(c);
  }
};

constexpr CCMapBuilder kCCMap;

bool sLineAppend(aTokenizer* tk, char c) {
  // Asks for two free bytes, one for c and one for the zero that ends the line. With a capacity of
  // 40, the append at length 39 already grows the buffer to 80.
  if (tk->lineCapacity - tk->lineLength < 2) {
    // Grows geometrically: documents may hold megabytes on one line.
    size_t capacity = tk->lineCapacity < kLineStep ? kLineStep : tk->lineCapacity * 2;
    // The result goes to a local first: when realloc fails, the old block is still valid and
    // tk->line still owns it.
    char* line = static_cast<char*>(realloc(tk->line, capacity));
    if (!line) {
      tk->failure = aErrMemory;
      return false;
    }
    tk->line = line;
    tk->lineCapacity = capacity;
  }
  tk->line[tk->lineLength++] = c;
  return true;
}

bool sIsDigit(int c) { return c >= '0' && c <= '9'; }

// Counts a byte read from frame's source: toward the budget, or as read
// again for a file read before.
void sCountByte(aTokenizer* tk, const aParseFrame* frame) {
  if (frame->repeated)
    ++tk->work.repeatedBytes;
  else
    ++tk->work.sourceBytes;
}

// Gives -1 for the -1 of a line end as well, so a digit loop needs no test of its own for it.
int sHexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Puts back a character that nextChar gave (none when c is -1).
void sUnread(aTokenizer* tk, int c) {
  if (c >= 0) sPutBack(tk);
}

// Goes back to a position of the same line (nothing when a line was joined
// in between).
void sRewind(aTokenizer* tk, size_t position, uint32_t generation) {
  // A joined line has overwritten tk->line, and an older offset would point into unrelated text.
  if (generation == tk->lineGeneration) tk->readPosition = position;
}

// Skips a comment after its "/*"; with doc, collects its text (a line
// break as a line feed, the closing "*" included). False when the input
// ended inside it (reported).
bool sSkipComment(aTokenizer* tk, std::string* doc) {
  for (;;) {
    int c = nextChar(tk);
    if (c < 0) {
      // nextChar gives -1 at a plain line end and when memory ran out while joining a line; the
      // latter is not an unclosed comment and goes unreported.
      if (tk->failure != aErrNone) return false;
      if (!sTokenizer_NextLine(tk)) {
        sReport(tk, aTokenizerErrorComment, tk->current->line, 1, nullptr);
        return false;
      }
      if (doc) *doc += '\n';
      continue;
    }
    if (c == '*') {
      int after = nextChar(tk);
      // Added before the test for "/", so a collected text holds at least this "*". sDocumentation
      // relies on that when it takes the size minus one.
      if (doc) *doc += '*';
      if (after == '/') return true;
      sUnread(tk, after);
      continue;
    }
    if (doc) *doc += static_cast<char>(c);
  }
}

// A documentation comment after its "/*!": a token of kind 8, or null when
// it was dropped (scanning goes on then, unless the input ended).
aToken* sDocumentation(aTokenizer* tk, aToken* token, bool* ended) {
  std::string text;
  // The character right after the "!" is consumed and left out of the text, except a "*", which
  // has to be seen again by sSkipComment.
  int first = nextChar(tk);
  if (first == '*') sUnread(tk, first);  // the comment may close at once
  if (first < 0 && !sTokenizer_NextLine(tk)) {
    sReport(tk, aTokenizerErrorComment, tk->current->line, 1, nullptr);
    *ended = true;
    return nullptr;
  }
  if (!sSkipComment(tk, &text)) {
    *ended = true;
    return nullptr;
  }
  // The word is looked for before the closing "*", which the text keeps.
  size_t end = text.size() - 1;
  size_t at = 0;
  uint32_t feeds = 0;
  while (at < end && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n')) {
    if (text[at] == '\n') ++feeds;
    ++at;
  }
  size_t wordStart = at;
  while (at < end && at - wordStart < aTOKEN_MAX_IDENTIFIER && text[at] != ' ' && text[at] != '\t' &&
         text[at] != '\n')
    ++at;
  // Nothing but blanks before the closing star: *ended stays false, so sGetToken goes on scanning
  // with the same token.
  if (at == wordStart) {
    sReport(tk, aTokenizerErrorDocumentation, tk->current->line, 1, nullptr);
    return nullptr;
  }
  // Zeroed memory lets the cleanup below tell whether a buffer was made, and leaves zeros behind
  // the word copied in later.
  aTokenDocRecord* doc = static_cast<aTokenDocRecord*>(calloc(1, sizeof(aTokenDocRecord)));
  if (!doc || aStreamBuffer_Create(tk->lib, kDocGrowth, &doc->text, nullptr) ||
      (text.size() > at && aStream_Write(tk->lib, doc->text, text.data() + at, text.size() - at, nullptr))) {
    if (doc && doc->text) aStream_Destroy(tk->lib, doc->text, nullptr);
    free(doc);
    tk->failure = aErrMemory;
    *ended = true;
    return nullptr;
  }
  memcpy(doc->word, text.data() + wordStart, at - wordStart);
  token->kind = aTokenDocumentation;
  token->v.documentation = doc;
  token->line = tk->current->line - 1 + feeds;
  token->column = 0;
  token->frame = tk->current;
  if (tk->whiteSpace) token->flags |= aTokenFlagSpaceBefore;
  tk->whiteSpace = 0;
  sRegisterOwner(tk, token);
  return token;
}

// The rest of a name after its first character: letters, digits and "_",
// at most 47 in all (a longer one fails).
bool sScanName(aTokenizer* tk, aToken* token, int first) {
  // No terminator is written, since sNewToken hands out zeroed tokens.
  size_t n = 0;
  token->v.identifier[n++] = static_cast<char>(first);
  int d;
  while ((d = nextChar(tk)) >= 0 && (gCCMap[d] == kClassIdentifier || gCCMap[d] == kClassDigit)) {
    // The 47th character still fits and a 48th fails, upon which sGetToken gives up the token and
    // the rest of the line.
    if (n >= aTOKEN_MAX_IDENTIFIER) return false;
    token->v.identifier[n++] = static_cast<char>(d);
  }
  sUnread(tk, d);
  return true;
}

bool sScanString(aTokenizer* tk, aToken* token) {
  std::string text;
  for (;;) {
    int c = nextChar(tk);
    // The line ended before the closing quote. A string goes on over a line break only when a
    // backslash ends the line, which nextChar resolves by itself.
    if (c < 0) return false;
    if (c == '"') break;
    if (c == '\\') {
      int escape = nextChar(tk);
      switch (escape) {
        case '"': c = '"'; break;
        case '\\': c = '\\'; break;
        case 'a': c = 7; break;
        case 'n': c = '\n'; break;
        case 'r': c = '\r'; break;
        case 't': c = '\t'; break;
        default: {
          if (escape < 0) return false;
          char detail[2] = {static_cast<char>(escape), 0};
          sReport(tk, aTokenizerErrorEscape, tk->current->line, static_cast<uint32_t>(tk->readPosition - 1), detail);
          return false;
        }
      }
    }
    text += static_cast<char>(c);
  }
  token->kind = aTokenString;
  // A short text lives inside the token and v.string.text points into that same token, so a plain
  // struct copy would still point at the original.
  if (text.size() <= aTOKEN_INLINE_TEXT) {
    memcpy(token->v.string.inlineText, text.data(), text.size());
    token->v.string.inlineText[text.size()] = 0;
    token->v.string.text = token->v.string.inlineText;
    return true;
  }
  aStreamRef buffer = nullptr;
  const void* data = nullptr;
  // The length includes the terminating zero, so the buffer's data can serve as a C string. The
  // pointer is good only as long as the buffer, which the token owns from here on.
  if (aStreamBuffer_Create(tk->lib, kDocGrowth, &buffer, nullptr) ||
      aStream_Write(tk->lib, buffer, text.c_str(), text.size() + 1, nullptr) ||
      aStreamBuffer_Get(tk->lib, buffer, nullptr, &data, nullptr)) {
    if (buffer) aStream_Destroy(tk->lib, buffer, nullptr);
    tk->failure = aErrMemory;
    return false;
  }
  token->v.string.buffer = buffer;
  token->v.string.text = static_cast<const char*>(data);
  sRegisterOwner(tk, token);
  return true;
}

// The exponent after "e" or "E" (consumed): multiplies in double precision,
// stopping once the value is infinite or 0.
float sExponent(aTokenizer* tk, float value) {
  size_t start = tk->readPosition;
  uint32_t generation = tk->lineGeneration;
  int c = nextChar(tk);
  bool negative = false;
  if (c == '-') {
    negative = true;
    c = nextChar(tk);
    // A "-" without a digit is no exponent: reading resumes right after the "e", the "-" is
    // scanned as the next token, and the value stays as it was.
    if (!sIsDigit(c)) {
      sRewind(tk, start, generation);
      return value;
    }
  }
  uint64_t n = 0;
  while (sIsDigit(c)) {
    // Stops growing once it reaches 32 bits, so a long row of digits cannot overflow it; the
    // remaining digits are still consumed.
    if (n < 0xFFFFFFFFu) n = n * 10 + static_cast<uint64_t>(c - '0');
    c = nextChar(tk);
  }
  sUnread(tk, c);
  double result = value;
  // Infinity minus itself is not 0, which ends the loop after a few hundred rounds however large n
  // is. For 1.5e3 the value runs 1.5, 15, 150, 1500.
  for (uint64_t i = 0; i < n && result != 0.0 && result - result == 0.0; ++i) result *= negative ? 0.1 : 10.0;
  return static_cast<float>(result);
}

// A number starting with c (a digit, or a "." followed by a digit).
bool sScanNumber(aTokenizer* tk, aToken* token, int c) {
  size_t start = tk->charStart;
  token->kind = aTokenInteger;
  // A leading 0 stands alone unless "x", "b" or "." follows, so "012" gives the integers 0 and 12.
  if (c == '0') {
    int next = nextChar(tk);
    if (next == 'x') {
      uint32_t value = 0;
      int digits = 0;
      int h;
      while ((h = sHexValue(next = nextChar(tk))) >= 0) {
        // Unsigned arithmetic wraps, so 0xFFFFFFFF becomes -1 and of more than eight digits only
        // the low 32 bits remain.
        value = value * 16u + static_cast<uint32_t>(h);
        ++digits;
      }
      if (digits == 0) return false;
      sUnread(tk, next);
      token->v.integer = static_cast<int32_t>(value);
      token->flags |= aTokenFlagHex;
      tk->dotted = false;
      return true;
    }
    if (next == 'b') {
      // Bits enter from the right: 0b101 goes through 1 and 2 to 5.
      uint32_t value = 0;
      while ((next = nextChar(tk)) == '0' || next == '1') value = value * 2u + static_cast<uint32_t>(next - '0');
      sUnread(tk, next);
      token->v.integer = static_cast<int32_t>(value);
      tk->dotted = false;
      return true;
    }
    if (next != '.') {
      sUnread(tk, next);
      token->v.integer = 0;
      tk->dotted = false;
      return true;
    }
    sPutBack(tk);  // the run goes on at the "."
  }
  // A run of digits and dots. A number that starts inside the run scanned
  // last, before its last ".", has two or more: the split needs nothing
  // past the next ".", so a long run is not read again for every token.
  bool startsWithDot = c == '.';
  bool startsWithZeroDot = c == '0';
  uint32_t generation = tk->lineGeneration;
  bool insideKnownRun = tk->runKnown && tk->runGeneration == generation && start >= tk->runStart &&
                        start < tk->runLastDot;
  size_t firstDot = startsWithDot ? tk->charStart : 0;
  size_t lastDot = firstDot;
  int dots = startsWithDot ? 1 : 0;
  // The integer and the float value are built side by side, because only the end of the run tells
  // which one is wanted. The integer wraps as in the hexadecimal case.
  uint32_t integer = startsWithDot ? 0 : static_cast<uint32_t>(c - '0');
  float whole = startsWithDot ? 0.0f : static_cast<float>(c - '0');
  float fraction = 0.0f;
  float factor = 0.1f;
  bool fractionDigits = false;
  for (;;) {
    if (insideKnownRun && dots >= 2) break;
    int d = nextChar(tk);
    if (d == '.') {
      if (dots == 0) firstDot = tk->charStart;
      lastDot = tk->charStart;
      ++dots;
      // A dot before the known last one proves that another follows, so the count goes straight to
      // 2 and the loop ends without reading on.
      if (insideKnownRun && tk->charStart < tk->runLastDot) dots = 2;
    } else if (sIsDigit(d)) {
      if (dots == 0) {
        integer = integer * 10u + static_cast<uint32_t>(d - '0');
        whole = whole * 10.0f + static_cast<float>(d - '0');
      } else if (dots == 1) {
        // Digits after the first dot add up with shrinking weight: in "2.25" they give 0.2 and
        // 0.05. Digits behind a second dot are left for later tokens.
        fraction += static_cast<float>(d - '0') * factor;
        factor /= 10.0f;
        fractionDigits = true;
      }
    } else {
      sUnread(tk, d);
      // Scanned to its end on one line: remembered for the numbers after a split.
      if (dots > 0 && generation == tk->lineGeneration) {
        tk->runKnown = true;
        tk->runGeneration = generation;
        tk->runStart = start;
        tk->runLastDot = lastDot;
      }
      break;
    }
  }
  if (dots == 0) {
    token->v.integer = static_cast<int32_t>(integer);
    tk->dotted = false;
    return true;
  }
  // In "1.2.3" the first scan sees two dots and gives just 1; then come ".", 2, "." and 3. The
  // dotted mark, set with the first "." token, keeps "2.3" from being taken as a float on the way.
  // A number without a dot, or a name, clears it.
  if (dots == 1 && !tk->dotted) {
    token->kind = aTokenFloat;
    float value = whole + fraction;
    // Marks a number such as "3.", whose value alone would not differ from that of "3.0".
    if (!fractionDigits) token->flags |= aTokenFlagNoFraction;
    size_t before = tk->readPosition;
    int e = nextChar(tk);
    if (e == 'e' || e == 'E')
      value = sExponent(tk, value);
    else if (e >= 0)
      tk->readPosition = before;
    token->v.floatValue = value;
    return true;
  }
  // Split the run at its first ".".
  if (startsWithDot) {
    token->kind = aTokenSpecial;
    token->v.special = '.';
    tk->dotted = true;
    sRewind(tk, firstDot + 1, generation);
  } else {
    token->v.integer = startsWithZeroDot ? 0 : static_cast<int32_t>(integer);
    sRewind(tk, firstDot, generation);
  }
  return true;
}

}  // namespace

// Written out entry by entry, since an array cannot be initialised from another one. The entries
// are constants, so the table is ready before any start-up code runs.
const uint8_t gCCMap[256] = {
#define C(i) kCCMap.map[i]
#define C8(i) C(i), C(i + 1), C(i + 2), C(i + 3), C(i + 4), C(i + 5), C(i + 6), C(i + 7)
#define C64(i) C8(i), C8(i + 8), C8(i + 16), C8(i + 24), C8(i + 32), C8(i + 40), C8(i + 48), C8(i + 56)
    C64(0), C64(64), C64(128), C64(192)
#undef C64
#undef C8
#undef C
};

void sReport(aTokenizer* tk, int code, uint32_t line, uint32_t column, const char* detail) {
  if (!tk->errorProc) return;
  // The source's name comes first; the second text is counted only when there is a detail.
  const char* texts[2] = {tk->current ? tk->current->name : "", detail};
  tk->errorProc(code, line, column, detail ? 2 : 1, texts, tk->errorReference);
}

void sDropLine(aTokenizer* tk) { tk->readPosition = tk->lineLength; }

bool sTokenizer_NextLine(aTokenizer* tk) {
  tk->readError = aErrNone;
  if (tk->endOfInput || tk->failure != aErrNone) return false;
  tk->lineLength = 0;
  tk->readPosition = 0;
  // Raised before any byte is read, so offsets saved in the old line are void even when this read
  // fails.
  ++tk->lineGeneration;
  tk->runKnown = false;
  // A line break counts as white space before the next token, except ahead of a source's first
  // line.
  if (tk->current->line++ != 0) ++tk->whiteSpace;
  bool any = false;
  aErr readErr = aErrNone;
  for (;;) {
    aParseFrame* frame = tk->current;
    unsigned char byte = 0;
    aErr err = aErrNone;
    if (frame->pending >= 0) {
      // This byte was already counted when it was read after the CR.
      byte = static_cast<unsigned char>(frame->pending);
      frame->pending = -1;
    } else if (!frame->stream) {
      err = aErrEOF;
    } else if (!frame->stream->get) {
      err = aErrMode;
    } else {
      err = sStreamGetByte(frame->stream, &byte);
      if (err == aErrNone) sCountByte(tk, frame);
    }
    if (err == aErrEOF) {
      if (frame->parent) {
        // An included source ends: its last line ends with it (so that it
        // never runs into the parent's next line), then the parent goes on.
        if (frame->stream) aStream_Destroy(tk->lib, frame->stream, nullptr);
        frame->stream = nullptr;
        // The current frame stays the ended one, so the tokens of its last line still name it. The
        // next call finds no stream there and moves to the parent.
        if (any) break;
        tk->current = frame->parent;
        continue;
      }
      // The call still succeeds with what was read, perhaps an empty line; it is the next call
      // that returns false.
      tk->endOfInput = true;
      break;
    }
    if (err != aErrNone) {
      readErr = err;
      break;
    }
    any = true;
    if (byte == '\n') break;
    if (byte == '\r') {
      unsigned char next = 0;
      // Looks one byte ahead so that CR LF ends one line, not two. In "a", CR, "b" the "b" waits
      // in pending and opens the next line.
      if (frame->stream && frame->stream->get && sStreamGetByte(frame->stream, &next) == aErrNone) {
        sCountByte(tk, frame);
        if (next != '\n') frame->pending = next;
      }
      break;
    }
    if (!sLineAppend(tk, static_cast<char>(byte))) return false;
  }
  if (!sLineAppend(tk, 0)) return false;
  // The zero stays in the buffer but is not part of the line's length.
  --tk->lineLength;
  // An error after some bytes still delivers them as a line; it is kept in readError only when
  // this call read nothing.
  if (!any && readErr != aErrNone) {
    tk->readError = readErr;
    return false;
  }
  return true;
}

int nextChar(aTokenizer* tk) {
  for (;;) {
    if (tk->readPosition >= tk->lineLength) return -1;
    tk->charStart = tk->readPosition;
    // Characters read again after being put back count again: this measures work, not text.
    ++tk->work.scanned;
    unsigned char c = static_cast<unsigned char>(tk->line[tk->readPosition++]);
    if (c != '\\') return c;
    if (tk->readPosition >= tk->lineLength) {
      // A backslash that ends the line joins the next one.
      if (!sTokenizer_NextLine(tk)) return -1;
      continue;
    }
    char after = tk->line[tk->readPosition];
    if (after == 't') {
      ++tk->readPosition;
      return '\t';
    }
    if (after == 'n') {
      ++tk->readPosition;
      return '\n';
    }
    return '\\';
  }
}

void sPutBack(aTokenizer* tk) {
  size_t& p = tk->readPosition;
  if (p >= 3 && tk->line[p - 2] == '\\')
    p -= 2;
  else if (p >= 1)
    p -= 1;
}

aToken* sGetToken(aTokenizer* tk) {
  aToken* token = sNewToken(tk);
  if (!token) return nullptr;
  int c;
  for (;;) {
    c = nextChar(tk);
    if (c < 0) {
      // An ordinary line end gives null just as a failure does; tk->failure tells a memory failure
      // apart.
      sReleaseToken(tk, token);
      return nullptr;
    }
    if (gCCMap[c] == kClassBlank) {
      ++tk->whiteSpace;
      continue;
    }
    if (c == '/') {
      int after = nextChar(tk);
      if (after == '/') {
        // The next nextChar finds the line used up and gives -1, which ends this scan as a line
        // end would.
        sDropLine(tk);
        continue;
      }
      if (after == '*') {
        int bang = nextChar(tk);
        bool ended = false;
        if (bang == '!') {
          if (sDocumentation(tk, token, &ended)) return token;
          if (ended) {
            sReleaseToken(tk, token);
            return nullptr;
          }
          continue;
        }
        sUnread(tk, bang);
        if (!sSkipComment(tk, nullptr)) {
          sReleaseToken(tk, token);
          return nullptr;
        }
        continue;
      }
      sUnread(tk, after);
      c = '/';
    }
    break;
  }
  // Taken before the rest is scanned, because a joined line may move the current frame or its line
  // number on.
  token->frame = tk->current;
  token->line = tk->current->line;
  token->column = static_cast<uint32_t>(tk->charStart + 1);
  if (tk->whiteSpace) token->flags |= aTokenFlagSpaceBefore;
  tk->whiteSpace = 0;
  bool ok = true;
  switch (gCCMap[c]) {
    // Reached only through a backslash and "n", since real line breaks are not stored in the line.
    case kClassNewline:
      token->kind = aTokenNewline;
      break;
    case kClassIdentifier:
      token->kind = aTokenIdentifier;
      ok = sScanName(tk, token, c);
      tk->dotted = false;
      break;
    case kClassDigit:
      ok = sScanNumber(tk, token, c);
      break;
    case kClassSpecial:
    case kClassHigh:
      if (c == '.') {
        size_t dotAt = tk->charStart;
        int after = nextChar(tk);
        sUnread(tk, after);
        // Looking ahead moved charStart, and sScanNumber takes the start of the run and its first
        // dot from it.
        tk->charStart = dotAt;
        if (sIsDigit(after)) {
          ok = sScanNumber(tk, token, c);
          break;
        }
      } else if (c == '\'') {
        size_t start = tk->readPosition;
        uint32_t generation = tk->lineGeneration;
        int value = nextChar(tk);
        int close = value >= 0 ? nextChar(tk) : -1;
        // Exactly one character between quotes gives its code: 'A' is the integer 65. Anything
        // else goes back to just after the quote, which then becomes a special token.
        if (value >= 0 && close == '\'') {
          token->kind = aTokenInteger;
          token->v.integer = value;
          break;
        }
        sRewind(tk, start, generation);
      } else if (c == '"') {
        ok = sScanString(tk, token);
        break;
      } else if (c == '#') {
        int d;
        // Blanks may stand between the "#" and the directive's name; without a name the line is
        // given up.
        while ((d = nextChar(tk)) >= 0 && gCCMap[d] == kClassBlank) {
        }
        if (d < 0 || gCCMap[d] != kClassIdentifier) {
          ok = false;
          break;
        }
        token->kind = aTokenDirective;
        ok = sScanName(tk, token, d);
        break;
      }
      token->kind = aTokenSpecial;
      token->v.special = static_cast<char>(c);
      break;
    default:
      ok = false;
      break;
  }
  if (!ok) {
    // Without dropping the rest, the next call would start in the middle of the text that failed.
    sReleaseToken(tk, token);
    sDropLine(tk);
    return nullptr;
  }
  return token;
}
