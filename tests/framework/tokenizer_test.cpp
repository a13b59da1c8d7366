// The tokenizer and its preprocessor: source texts to token streams,
// positions, comments, macros, conditional sections, includes, and every
// code of the error procedure.

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "aKorvane2/aTokenizer.h"
#include "aKorvane2/vqnStringIO.h"
#include "fw_fuzz_inputs.h"
#include "fw_support.h"
#include "fw_tokens.h"
#include "xml_hostile_documents.h"

namespace {

struct ScanCase {
  std::string text;
  std::string tokens;
  const char* codes;  // reports of the error procedure
};

class FwTokenizer : public FwSandbox {
 protected:
  void runCases(const std::vector<ScanCase>& cases) {
    for (const ScanCase& c : cases) {
      double start = threadCpuSeconds();
      EXPECT_EQ(c.tokens, scan(c.text)) << "source: " << c.text;
      EXPECT_EQ(c.codes, reports.codes()) << "source: " << c.text;
      aTokenizerExpansionWork work{};
      EXPECT_EQ(0, aTokenizer_GetExpansionWork(lib, tk, &work, nullptr));
      expectBoundedWork(work, c.text.size(), "source: " + c.text.substr(0, 80));
      // Every source takes well under a second; ten leave room for sanitizers.
      EXPECT_LT(threadCpuSeconds() - start, 10.0) << "source: " << c.text;
    }
  }
  void TearDown() override {
    close();
    FwSandbox::TearDown();
  }
  // A tokenizer over text, named "src" in the working directory's area.
  void open(const std::string& text) {
    close();
    source = text;
    aStreamRef stream = nullptr;
    ASSERT_EQ(0, aStream_CreateMemory(lib, source.empty() ? nullptr : &source[0], source.size(), &stream, nullptr));
    ASSERT_EQ(aErrNone, AERR(aTokenizer_Create(lib, stream, "src", aFileAreaWorking, TokenReports::proc, &reports,
                                               &tk, ERR)));
  }
  void openFile(const std::string& path) {
    close();
    aStreamRef stream = nullptr;
    ASSERT_EQ(0, aStream_CreateFileInput(lib, path.c_str(), aFileAreaWorking, &stream, nullptr));
    ASSERT_EQ(0, aTokenizer_Create(lib, stream, path.c_str(), aFileAreaWorking, TokenReports::proc, &reports, &tk,
                                   nullptr));
  }
  void close() {
    if (tk) {
      EXPECT_EQ(0, aTokenizer_Destroy(lib, tk, nullptr));
    }
    tk = nullptr;
  }
  // Every remaining token, described; with positions "@line:column" and a
  // leading "_" for tokens that follow white space.
  std::string rest(bool positions = false) {
    std::string out;
    aToken* t = nullptr;
    aErr err;
    while ((err = AERR(aTokenizer_Next(lib, tk, &t, ERR))) == aErrNone) {
      if (!out.empty()) out += ' ';
      if (positions && (t->flags & aTokenFlagSpaceBefore)) out += '_';
      out += describeToken(t);
      if (positions) out += "@" + std::to_string(t->line) + ":" + std::to_string(t->column);
      aTokenizer_Dispose(lib, tk, t, nullptr);
    }
    EXPECT_EQ(aErrEOF, err);
    return out;
  }
  std::string scan(const std::string& text, bool positions = false) {
    reports.reports.clear();
    open(text);
    return rest(positions);
  }

  std::string source;
  aTokenizerRef tk = nullptr;
  TokenReports reports;
};

TEST_F(FwTokenizer, NumbersSpecialsAndIdentifiers) {
  std::string id47(47, 'k'), id48(48, 'k');
  runCases({
      {"x=0x1F;", "id:x s:= i:31h s:;", ""},
      {"0XAbc 0xabc", "i:0 id:XAbc i:2748h", ""},
      {"1.2.3", "i:1 s:. i:2 s:. i:3", ""},
      {"0.1.2", "i:0 s:. i:1 s:. i:2", ""},
      {"12.5.0.75.3e2 .5.25", "i:12 s:. i:5 s:. i:0 s:. i:75 s:. i:3 id:e2 s:. i:5 s:. i:25", ""},
      // A long run is scanned once, not again for every token of it.
      {repeated("1.", 4000, false), repeated("i:1 s:.", 4000), ""},
      {"5.", "f:5.", ""},
      {".5", "f:0.5", ""},
      {"2.25", "f:2.25", ""},
      {"1.5e-2", "f:0.015", ""},
      {"1.5e+2", "f:1.5 s:+ i:2", ""},
      {"1.5E3x", "f:1500 id:x", ""},
      {"1.0e99999 1.0e-99999", "f:inf f:0", ""},
      {"0b101 0b", "i:5 i:0", ""},
      {"012", "i:0 i:12", ""},
      {"4294967297", "i:1", ""},
      {"a.b", "id:a s:. id:b", ""},
      {"'A' '\\t'", "i:65 i:9", ""},
      {"'AB'", "s:' id:AB s:'", ""},
      {"a\\tb", "id:a id:b", ""},
      {"a\\nb", "id:a nl id:b", ""},
      {"a/b", "id:a s:/ id:b", ""},
      {"\xC3\xA9", "s:\xC3 s:\xA9", ""},
      // Silent failures drop the rest of their line.
      {"a`b\nc", "id:a id:c", ""},
      {"0xg y\nz", "id:z", ""},
      {"# 1 y\nz", "id:z", ""},
      {id47 + " " + id48 + " y\nz", "id:" + id47 + " id:z", ""},
  });
}

TEST_F(FwTokenizer, StringsAndEscapes) {
  runCases({
      {"\"abc\" \"\"", "\"abc\" \"\"", ""},
      {"\"q\\\"x\\\\y\\a\\r\"", "\"q\"x\\y\a\r\"", ""},
      {"\"tab\\tnl\\n\"", "\"tab\tnl\n\"", ""},
      {"\"open\nnext", "id:next", ""},
      {"\"bad\\q\" z\nok", "id:ok", "10:q"},
      // The inner pair is translated first: an unknown escape.
      {"\"x\\\\n\"", "", "10:\n"},
      {"\"joined \\\nline\"", "\"joined line\"", ""},
  });
  // Up to 31 characters inline; from 32 in a buffer the token owns.
  std::string s31(31, 'a'), s32(32, 'b');
  open("\"" + s31 + "\" \"" + s32 + "\"");
  aToken* a = nullptr;
  aToken* b = nullptr;
  ASSERT_EQ(0, aTokenizer_Next(lib, tk, &a, nullptr));
  ASSERT_EQ(0, aTokenizer_Next(lib, tk, &b, nullptr));
  EXPECT_EQ(nullptr, a->v.string.buffer);
  EXPECT_EQ(a->v.string.inlineText, a->v.string.text);
  EXPECT_EQ(s31, a->v.string.text);
  EXPECT_NE(nullptr, b->v.string.buffer);
  EXPECT_EQ(s32, b->v.string.text);
  aTokenizer_Dispose(lib, tk, a, nullptr);
  // b stays with the caller: destroying the tokenizer frees its buffer.
}

TEST_F(FwTokenizer, PositionsFlagsAndLineEnds) {
  EXPECT_EQ("id:a@1:1 _id:b@1:3 _id:c@2:3", scan("a b\n  c", true));
  EXPECT_EQ("id:a@1:1 _id:b@1:4 _nl@1:6", scan("a\\tb \\n", true));
  // LF, CR LF and CR give the same tokens and lines.
  for (const char* text : {"a\nb\nc", "a\r\nb\r\nc", "a\rb\rc", "a\r\nb\rc\n"})
    EXPECT_EQ("id:a@1:1 _id:b@2:1 _id:c@3:1", scan(text, true)) << text;
  // A backslash at the end of a line joins the next one.
  EXPECT_EQ("id:ab@1:1 _id:c@2:3", scan("a\\\nb c", true));
}

TEST_F(FwTokenizer, Comments) {
  runCases({
      {"a // b c\nd", "id:a id:d", ""},
      {"a/* b\n c */d", "id:a id:d", ""},
      {"a /* never closed\n b", "id:a", "1"},
      {"/*! word the rest\n more */ x", "doc:word id:x", ""},
      {"/*!\n\n   lead */", "doc:lead", ""},
      {"/*!   */ y", "id:y", "12"},
      {"/*! open", "", "1"},
  });
  open("\n/*!\n\n  w text */");
  aToken* t = nullptr;
  ASSERT_EQ(0, aTokenizer_Next(lib, tk, &t, nullptr));
  ASSERT_EQ(aTokenDocumentation, t->kind);
  // The current line less one, plus the line feeds before the word.
  EXPECT_EQ(4u, t->line);
  EXPECT_EQ(0u, t->column);
  vqnStringIO rest(t->v.documentation->text);
  EXPECT_STREQ(" text *", rest.c_str());
  aTokenizer_Dispose(lib, tk, t, nullptr);
}

TEST_F(FwTokenizer, Macros) {
  runCases({
      {"#define N 42\nN+N", "i:42 s:+ i:42", ""},
      {"#define E\nE x", "id:x", ""},
      {"#define A 1\n#define A 2\nA", "i:1", "4:A"},
      {"#define ADD(a,b) a+b\nADD(ADD(1,2),3)", "i:1 s:+ i:2 s:+ i:3", ""},
      {"#define P(a) [a]\nP((1,2))", "s:[ s:( i:1 s:, i:2 s:) s:]", ""},
      {"#define SQ(x) x*x\n#define Q(y) SQ(y)\nQ(2)", "i:2 s:* i:2", ""},
      {"#define F(x) x\n#define G F\nG(7)", "i:7", ""},
      // Used without "(": the token in its place is lost, and the parameter
      // reference has no argument.
      {"#define F(x) x\nF 1 2", "i:2", "5 5"},
      {"#define F(x) <x>\nF(a;b) c", "s:< id:b s:) id:c", "7 5"},
      {"#define F(x) x\nF(a\nb", "id:b", "5 5"},
      {"#define G(1) x\nG y", "id:y", "5 5:G"},
      {"#define G(a\nG y", "id:y", "5:G"},
      {"#define T(a,b) b\nT(1)", "", "5"},
      // Self reference and mutual recursion end.
      {"#define R R+1\nR", "id:R s:+ i:1", ""},
      {"#define X Y\n#define Y X\nX", "id:X", ""},
      // Nested uses of macros that name their argument several times.
      {fuzzInput("tokenizer-expansion-min"), "", "5"},
      {fuzzInput("tokenizer-expansion-blowup"),
       "id:Sx s:) id:x s:* id:x s:\xF2 s:\xF2 s:\xF2 s:\xF2 s:\xF2 s:\xF2 s:\xF2 s:\xF2", "5 4:A 5"},
      // Many lines that each expand to the bound of a line, and a body whose
      // long string is copied on every expansion: the document is refused.
      {fuzzInput("tokenizer-manylines"), "", "5 5 5"},
      {fuzzInput("tokenizer-longbody"), "", "5"},
      // Names defined in order, looked up many times: each lookup costs the
      // logarithm of their number, not a walk along all of them.
      {hostile::defineChain(4096), "s:< id:r s:>", "5 5 5 5 5"},
      {hostile::sortedDefines(16384), "s:< id:r s:> " + repeated("i:1", 1363) + " s:< s:/ id:r s:>", ""},
      // A body's names are looked up among many parameters the same way.
      {hostile::manyParameters(16384), "s:< id:r s:/ s:>", ""},
  });
  // SQ(3) gives 3 * 3, all at the position of SQ.
  EXPECT_EQ("i:3@2:3 s:*@2:3 i:3@2:3", scan("#define SQ(x) x*x\n  SQ(3)", true));
  EXPECT_EQ("_id:a@2:1 _i:1@2:3", scan("#define N 1\na N", true));
}

TEST_F(FwTokenizer, ExpansionsAreBounded) {
  // Each macro doubles the one before: 2^24 tokens unless bounded.
  std::string text = "#define M0 x\n";
  for (int i = 1; i <= 24; ++i)
    text += "#define M" + std::to_string(i) + " M" + std::to_string(i - 1) + " M" + std::to_string(i - 1) + "\n";
  text += "M24\nend";
  std::string tokens = scan(text);
  EXPECT_EQ("5", reports.codes());
  EXPECT_LT(tokens.size(), 8u * 140000u);
  EXPECT_EQ("id:end", tokens.substr(tokens.size() - 6));
  // Arguments nested without end.
  std::string nested = "#define F(a) a\n";
  for (int i = 0; i < 5000; ++i) nested += "F(";
  nested += "1" + std::string(5000, ')') + "\nok";
  EXPECT_NE(std::string::npos, scan(nested).find("id:ok"));
  runCases({
      // A line whose expansions together pass the bound is refused whole,
      // also when the growth is in arguments; the next line is read.
      {"#define A(x) x x x x x x x x\nfirst A(A(A(A(A(A(A(A(A(1))))))))) last\nok", "id:ok", "5"},
      // Below the bound the same nesting expands in full.
      {"#define D(x) x x\nD(D(D(1)))", "i:1 i:1 i:1 i:1 i:1 i:1 i:1 i:1", ""},
  });
  // A reference to an empty argument copies nothing but still counts: a line
  // of many uses of a body of many references passes the line's bound.
  std::string empty = "#define F(x)";
  for (int i = 0; i < 100; ++i) empty += " x";
  empty += "\n#define G";
  for (int i = 0; i < 1000; ++i) empty += " F()";
  runCases({{empty + "\nG\nG\nG\nend", "id:end", "5 5 5"}});
  // Bytes count beside tokens: a long string that every expansion copies
  // refuses the document although its tokens are few; nothing after is read.
  std::string copies = "#define S1 \"" + std::string(4000, 's') + "\"\n";
  for (int n = 2; n <= 512; n *= 2)
    copies += "#define S" + std::to_string(n) + " S" + std::to_string(n / 2) + " S" + std::to_string(n / 2) + "\n";
  for (int i = 0; i < 16; ++i) copies += "S512\n";
  runCases({{copies + "end", "", "5"}});
}

TEST_F(FwTokenizer, ConditionalSectionsAndDirectives) {
  runCases({
      {"#ifdef B\nx\n#define C 1\n#ifdef D\ny\n#endif\nz\n#endif\nC w", "id:C id:w", ""},
      {"#define B\n#ifdef B\nx\n#endif", "id:x", ""},
      {"#ifndef B\nq\n#endif\n#define B\n#ifndef B\nr\n#endif", "id:q", ""},
      {"#ifdef B\n#bogus\n#endif a", "id:a", "11:bogus"},
      {"#else\nv", "id:v", "11:else"},
      {"#endif x\ny", "id:y", ""},
      {"#pragma once x\ny", "id:y", ""},
      {"#ifdef 3 x\ny", "id:y", ""},
  });
  scan("  #else");
  ASSERT_EQ(1u, reports.reports.size());
  EXPECT_EQ(1u, reports.reports[0].line);
  EXPECT_EQ(2u, reports.reports[0].column);
  EXPECT_EQ("src", reports.reports[0].source);
}

TEST_F(FwTokenizer, Includes) {
  ASSERT_EQ(0, mkdir("dir", 0700));
  ASSERT_EQ(0, mkdir("dir/sub", 0700));
  writeFile("dir/a.h", "first\n#include \"sub/b.h\" ignored\nafter\n#include \"none.h\"\nlast");
  writeFile("dir/sub/b.h", "inner\n");
  openFile("dir/a.h");
  aToken* t = nullptr;
  const struct {
    const char* word;
    const char* file;
    uint32_t line;
  } expected[] = {{"first", "dir/a.h", 1}, {"inner", "dir/sub/b.h", 1}, {"after", "dir/a.h", 3},
                  {"last", "dir/a.h", 5}};
  for (const auto& e : expected) {
    ASSERT_EQ(0, aTokenizer_Next(lib, tk, &t, nullptr));
    aTokenInfo info;
    ASSERT_EQ(0, aToken_GetInfo(lib, t, &info, nullptr));
    EXPECT_STREQ(e.word, t->v.identifier);
    EXPECT_STREQ(e.file, info.fileName);
    EXPECT_EQ(e.line, info.line) << e.word;
    aTokenizer_Dispose(lib, tk, t, nullptr);
  }
  EXPECT_EQ("2:dir/none.h", reports.codes());

  // The "<>" form looks in ../aSystem, then ../aInclude. A last line without
  // a line feed ends with its file.
  ASSERT_EQ(0, mkdir("../aInclude", 0700));
  writeFile("../aInclude/lib.def", "fromInclude");
  EXPECT_EQ("id:fromInclude id:z", scan("#include <lib.def>\nz"));
  EXPECT_EQ("id:z", scan("#include <lib-def>\nz"));
  EXPECT_EQ("", reports.codes());

  // A file that includes itself ends with an error.
  writeFile("self.h", "x\n#include \"self.h\"\n");
  reports.reports.clear();
  openFile("self.h");
  std::string tokens = rest();
  EXPECT_EQ("2:self.h", reports.codes());
  size_t levels = 0;
  for (size_t at = 0; (at = tokens.find("id:x", at)) != std::string::npos; at += 4) ++levels;
  EXPECT_EQ(17u, levels);

  // What an include must not open, whatever its name: a device (through a
  // link inside the folder), a pipe (without waiting for a writer), and any
  // file a ".." or a link leaves the folder for, where it really is. A ".."
  // or a link that stays inside is kept.
  ASSERT_EQ(0, symlink("/dev/zero", "zero.h"));
  ASSERT_EQ(0, mkfifo("pipe.h", 0600));
  writeFile("../outside.h", "outside");
  writeFile("in.h", "inside");
  ASSERT_EQ(0, mkdir("../outdir", 0700));
  writeFile("../outdir/x.h", "outsideX");
  ASSERT_EQ(0, symlink("../outdir", "esc"));
  ASSERT_EQ(0, symlink(root.c_str(), "up"));
  ASSERT_EQ(0, symlink("../outside.h", "out-link.h"));
  ASSERT_EQ(0, symlink("dir", "in-dir"));
  ASSERT_EQ(0, symlink("in.h", "in-link.h"));
  ASSERT_EQ(0, symlink("../outside.h", "../aInclude/leak.def"));
  // Every include is work, and a file read again adds nothing to the budget:
  // a file that includes itself several times ends early, its bytes counted once.
  const std::string twice = hostile::selfInclude("twice.h", 2, 0), thrice = hostile::selfInclude("thrice.h", 3, 0);
  writeFile("twice.h", twice);
  writeFile("thrice.h", thrice);
  const std::string deviceUp = repeated("../", 8, false) + "dev/zero";
  const struct {
    std::string text;
    std::string tokens;  // "*": not compared
    std::string codes;   // "*...": only the last one compared
    size_t included;     // bytes of the files it includes, each counted once
  } cases[] = {
      {"#include \"zero.h\"\nz", "id:z", "2:zero.h", 0},
      {"#include \"pipe.h\"\nz", "id:z", "2:pipe.h", 0},
      {"#include \"" + deviceUp + "\"\nz", "id:z", "2:" + deviceUp, 0},
      {"#include \"../outside.h\"\nz", "id:z", "2:../outside.h", 0},
      {"#include \"dir/../../outside.h\"\nz", "id:z", "2:dir/../../outside.h", 0},
      {"#include \"dir/../in.h\"\nz", "id:inside id:z", "", 6},
      {"#include \"esc/x.h\"\nz", "id:z", "2:esc/x.h", 0},
      {"#include \"esc/../outside.h\"\nz", "id:z", "2:esc/../outside.h", 0},
      {"#include \"up/outside.h\"\nz", "id:z", "2:up/outside.h", 0},
      {"#include \"out-link.h\"\nz", "id:z", "2:out-link.h", 0},
      {"#include <leak.def>\nz", "id:z", "2:leak.def", 0},
      {"#include \"in-dir/sub/b.h\"\nz", "id:inner id:z", "", 6},
      {"#include \"in-dir/../in.h\"\nz", "id:inside id:z", "", 6},
      {"#include \"in-link.h\"\nz", "id:inside id:z", "", 6},
      {"#include \"up/work/in.h\"\nz", "id:inside id:z", "", 6},
      {"#include \"twice.h\"\nz", "*", "*5", twice.size()},
      {"#include \"thrice.h\"\nz", "*", "*5", thrice.size()},
  };
  for (const auto& c : cases) {
    std::string tokens = scan(c.text);
    if (c.tokens != "*") {
      EXPECT_EQ(c.tokens, tokens) << c.text;
    }
    std::string codes = reports.codes();
    if (c.codes[0] == '*') {
      EXPECT_EQ(c.codes.substr(1), codes.substr(codes.rfind(' ') + 1)) << c.text;
    } else {
      EXPECT_EQ(c.codes, codes) << c.text;
    }
    aTokenizerExpansionWork work{};
    ASSERT_EQ(0, aTokenizer_GetExpansionWork(lib, tk, &work, nullptr));
    expectBoundedWork(work, c.text.size() + c.included, c.text);
  }

  // A source named by its whole path: its includes stay inside its folder.
  writeFile("whole.h", "#include \"in.h\"\n#include \"../outside.h\"\n#include \"esc/x.h\"\n#include \"in-link.h\"\nz");
  const std::string whole = root + "/work/whole.h";
  reports.reports.clear();
  close();
  aStreamRef stream = nullptr;
  ASSERT_EQ(0, aStream_CreateFileInput(lib, whole.c_str(), aFileAreaPath, &stream, nullptr));
  ASSERT_EQ(0, aTokenizer_Create(lib, stream, whole.c_str(), aFileAreaPath, TokenReports::proc, &reports, &tk,
                                 nullptr));
  EXPECT_EQ("id:inside id:inside id:z", rest());
  EXPECT_EQ("2:" + root + "/work/../outside.h 2:" + root + "/work/esc/x.h", reports.codes());

  std::string longName(130, 'n');
  EXPECT_EQ("", scan("#include \"" + longName + "\""));
  EXPECT_EQ("9:" + longName, reports.codes());
}

TEST_F(FwTokenizer, DefinePushBackAndEnd) {
  open("A B C");
  EXPECT_EQ(aErrNone, AERR(aTokenizer_Define(lib, tk, "A", "1 + 0x2", ERR)));
  EXPECT_EQ(aErrNone, AERR(aTokenizer_Define(lib, tk, "B", "", ERR)));
  EXPECT_EQ(aErrDuplicate, AERR(aTokenizer_Define(lib, tk, "A", "3", ERR)));
  EXPECT_EQ(aErrParam, AERR(aTokenizer_Define(lib, tk, "", "3", ERR)));
  EXPECT_EQ(aErrParam, AERR(aTokenizer_Define(lib, tk, "Z", nullptr, ERR)));
  aToken* first = nullptr;
  ASSERT_EQ(0, aTokenizer_Next(lib, tk, &first, nullptr));
  aTokenInfo info;
  ASSERT_EQ(0, aToken_GetInfo(lib, first, &info, nullptr));
  EXPECT_STREQ("integer", info.kindName);
  EXPECT_STREQ("src", info.fileName);
  EXPECT_EQ(nullptr, info.reserved);
  EXPECT_EQ(aErrNone, AERR(aTokenizer_PushBack(lib, tk, first, ERR)));
  EXPECT_EQ("i:1 s:+ i:2h id:C", rest());
  // After the end: aErrEOF on every call, but a pushed-back token first.
  aToken* t = nullptr;
  EXPECT_EQ(aErrEOF, AERR(aTokenizer_Next(lib, tk, &t, ERR)));
  aToken* copy = nullptr;
  open("again");
  ASSERT_EQ(0, aTokenizer_Next(lib, tk, &copy, nullptr));
  EXPECT_EQ(aErrEOF, AERR(aTokenizer_Next(lib, tk, &t, ERR)));
  ASSERT_EQ(0, aTokenizer_PushBack(lib, tk, copy, nullptr));
  EXPECT_EQ("id:again", rest());
  EXPECT_EQ(aErrEOF, AERR(aTokenizer_Next(lib, tk, &t, ERR)));
}

TEST_F(FwTokenizer, MacroCopiesOwnTheirText) {
  std::string longText(40, 'L');
  open("#define S \"" + longText + "\" \"short\"\n#define D /*! note here */\nS S D");
  std::vector<aToken*> held;
  aToken* t = nullptr;
  while (aTokenizer_Next(lib, tk, &t, nullptr) == 0) held.push_back(t);
  ASSERT_EQ(5u, held.size());
  EXPECT_NE(held[0]->v.string.buffer, held[2]->v.string.buffer);
  aTokenizer_Dispose(lib, tk, held[0], nullptr);
  EXPECT_EQ(longText, held[2]->v.string.text);
  EXPECT_STREQ("short", held[3]->v.string.text);
  EXPECT_EQ(held[3]->v.string.inlineText, held[3]->v.string.text);
  EXPECT_STREQ("note", held[4]->v.documentation->word);
  // The rest stay with the caller until the tokenizer is destroyed.
}

TEST_F(FwTokenizer, BadArguments) {
  aStreamRef stream = nullptr;
  EXPECT_EQ(aErrParam, AERR(aTokenizer_Create(lib, nullptr, "n", 0, nullptr, nullptr, &tk, ERR)));
  ASSERT_EQ(0, aStream_CreateMemory(lib, &source, 0, &stream, nullptr));
  std::string longName(127, 'n');
  EXPECT_EQ(aErrParam, AERR(aTokenizer_Create(lib, stream, longName.c_str(), 0, nullptr, nullptr, &tk, ERR)));
  EXPECT_EQ(aErrParam, AERR(aTokenizer_Create(nullptr, stream, "n", 0, nullptr, nullptr, &tk, ERR)));
  // The stream was not taken: it is still the caller's.
  EXPECT_EQ(0, aStream_Destroy(lib, stream, nullptr));
  EXPECT_EQ(nullptr, tk);
  aToken* t = nullptr;
  EXPECT_EQ(aErrParam, AERR(aTokenizer_Next(lib, nullptr, &t, ERR)));
  aTokenizerExpansionWork work{};
  EXPECT_EQ(aErrParam, AERR(aTokenizer_GetExpansionWork(lib, nullptr, &work, ERR)));
  // Without an error procedure nothing is reported and recovery is the same.
  ASSERT_EQ(0, aStream_CreateMemory(lib, const_cast<char*>("#else\nok"), 8, &stream, nullptr));
  ASSERT_EQ(0, aTokenizer_Create(lib, stream, "quiet", 0, nullptr, nullptr, &tk, nullptr));
  EXPECT_EQ("id:ok", rest());
}

TEST_F(FwTokenizer, TokenText) {
  const struct {
    const char* text;
    const char* rendered;
  } cases[] = {
      {"a = 0x1F;", "a = 0x1F;"},
      {"f(5., 2.5, \"s t\")", "f(5., 2.5, \"s t\")"},
      {"x 12 y", "x 12 y"},
  };
  for (const auto& c : cases) {
    open(c.text);
    vqnStringIO text;
    aToken* t = nullptr;
    while (aTokenizer_Next(lib, tk, &t, nullptr) == 0) {
      text.concatToken(t);
      aTokenizer_Dispose(lib, tk, t, nullptr);
    }
    EXPECT_STREQ(c.rendered, text.c_str());
  }
}

}  // namespace
