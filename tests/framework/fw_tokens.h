#pragma once
// Helpers of the tokenizer and XML tests: the reports of the error
// procedure, and tokens written as short texts ("i:31h", "f:0.5", "id:x",
// "s:=", "\"text\"", "nl", "doc:word").

#include <gtest/gtest.h>
#include <stdio.h>

#include <cmath>
#include <string>
#include <vector>

#include "aKorvane2/aTokenizer.h"

struct TokenReport {
  int code;
  uint32_t line;
  uint32_t column;
  std::string source;
  std::string detail;  // "" when only the source was given
};

struct TokenReports {
  std::vector<TokenReport> reports;

  static aErr proc(int code, uint32_t line, uint32_t column, uint32_t count, const char** texts, void* ref) {
    TokenReport r{code, line, column, count > 0 && texts[0] ? texts[0] : "", count > 1 && texts[1] ? texts[1] : ""};
    static_cast<TokenReports*>(ref)->reports.push_back(r);
    return aErrNone;
  }
  // "code" or "code:detail" of each report, in order.
  std::string codes() const {
    std::string out;
    for (const TokenReport& r : reports) {
      if (!out.empty()) out += ' ';
      out += std::to_string(r.code);
      if (!r.detail.empty()) out += ":" + r.detail;
    }
    return out;
  }
};

// What reading one document may cost, by its size n (the document and each
// file it includes, counted once): the expansions' tokens, with 256 for each
// include, and their bytes of text, with the bytes read again, at most a
// fixed allowance plus 64 per byte; the tokens held at once at most an
// allowance plus 4 per byte; every character scanned a few times at most;
// and every name looked up in time logarithmic in the names there are.
inline void expectBoundedWork(const aTokenizerExpansionWork& work, size_t documentBytes, const std::string& what) {
  uint64_t n = documentBytes;
  EXPECT_LE(work.sourceBytes, n) << what;
  EXPECT_LE(work.tokens + 256u * work.includes, (uint64_t{1} << 17) + 64u * n) << what;
  EXPECT_LE(work.bytes + work.repeatedBytes, (uint64_t{1} << 20) + 64u * n) << what;
  EXPECT_LE(work.peakTokens, (uint64_t{1} << 17) + 4u * n) << what;
  EXPECT_LE(work.scanned, 4u * (work.sourceBytes + work.repeatedBytes) + 64u) << what;
  double perLookup = 2.0 * std::log2(static_cast<double>(work.lookups) + 1.0) + 2.0;
  EXPECT_LE(static_cast<double>(work.comparisons), static_cast<double>(work.lookups) * perLookup) << what;
}

// text written count times, each after a blank when spaced.
inline std::string repeated(const std::string& text, size_t count, bool spaced = true) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += (spaced && i ? " " : "") + text;
  return out;
}

inline std::string describeToken(const aToken* t) {
  char text[96];
  switch (t->kind) {
    case aTokenInteger:
      snprintf(text, sizeof text, "i:%d%s", t->v.integer, (t->flags & aTokenFlagHex) ? "h" : "");
      return text;
    case aTokenFloat:
      snprintf(text, sizeof text, "f:%g%s", static_cast<double>(t->v.floatValue),
               (t->flags & aTokenFlagNoFraction) ? "." : "");
      return text;
    case aTokenIdentifier:
      return std::string("id:") + t->v.identifier;
    case aTokenSpecial:
      return std::string("s:") + t->v.special;
    case aTokenString:
      return std::string("\"") + t->v.string.text + "\"";
    case aTokenNewline:
      return "nl";
    case aTokenDocumentation:
      return std::string("doc:") + t->v.documentation->word;
    default:
      return "?" + std::to_string(t->kind);
  }
}
