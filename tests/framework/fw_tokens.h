#pragma once
// Helpers of the tokenizer and XML tests: the reports of the error
// procedure, and tokens written as short texts ("i:31h", "f:0.5", "id:x",
// "s:=", "\"text\"", "nl", "doc:word").

#include <gtest/gtest.h>
#include <stdio.h>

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

// What all macro expansions of one document may make together: a fixed
// allowance plus 64 per byte of the document, in tokens and in bytes of the
// texts they carry.
inline void expectBoundedWork(const aTokenizerExpansionWork& work, size_t documentBytes, const std::string& what) {
  EXPECT_LE(work.tokens, (uint64_t{1} << 17) + 64u * documentBytes) << what;
  EXPECT_LE(work.bytes, (uint64_t{1} << 20) + 64u * documentBytes) << what;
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
