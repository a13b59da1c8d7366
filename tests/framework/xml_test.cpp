// The XML reader: documents to element trees, every error code, walks,
// paths, attributes and error reports at an element's position.

#include <string>
#include <vector>

#include "aKorvane2/aXML.h"
#include "aKorvane2/vqnStringIO.h"
#include "fw_fuzz_inputs.h"
#include "fw_support.h"
#include "fw_tokens.h"
#include "xml_hostile_documents.h"
#include "xml_log_document.h"

namespace {

class FwXML : public FwLib {
 protected:
  void TearDown() override {
    close();
    FwLib::TearDown();
  }
  void open(const std::string& text) {
    close();
    reports.reports.clear();
    source = text;
    aStreamRef stream = nullptr;
    ASSERT_EQ(0, aStream_CreateMemory(lib, &source[0], source.size(), &stream, nullptr));
    ASSERT_EQ(aErrNone, AERR(aXML_Create(lib, stream, TokenReports::proc, &reports, &xml, ERR)));
    ASSERT_EQ(0, aXML_GetRoot(lib, xml, &root, nullptr));
  }
  void close() {
    if (xml) {
      EXPECT_EQ(0, aXML_Destroy(lib, xml, nullptr));
    }
    xml = nullptr;
  }
  // The tree as "name{children data}", in the order of a walk.
  std::string tree(const std::string& text) {
    open(text);
    std::string out;
    aXMLCallbacks cb{};
    cb.startProc = [](void*, const char* name, void* ref) {
      *static_cast<std::string*>(ref) += std::string(name) + "{";
      return aErrNone;
    };
    cb.dataProc = [](void*, const char*, const aToken* t, void* ref) {
      *static_cast<std::string*>(ref) += " " + describeToken(t);
      return aErrNone;
    };
    cb.endProc = [](void*, void*, const char*, void* ref) {
      *static_cast<std::string*>(ref) += "}";
      return aErrNone;
    };
    cb.ref = &out;
    EXPECT_EQ(0, aXML_Traverse(lib, xml, &cb, nullptr));
    return out;
  }
  aXMLNode* firstElement() {
    aXMLNode* found = nullptr;
    aXMLCallbacks cb{};
    cb.startProc = [](void* node, const char*, void* ref) {
      aXMLNode** slot = static_cast<aXMLNode**>(ref);
      if (!*slot) *slot = static_cast<aXMLNode*>(node);
      return aErrNone;
    };
    cb.ref = &found;
    aXML_Traverse(lib, xml, &cb, nullptr);
    return found;
  }

  std::string source;
  aXML* xml = nullptr;
  aXMLNode* root = nullptr;
  TokenReports reports;
};

TEST_F(FwXML, DocumentsToTrees) {
  // The tree of the expansions of heldExpansions' lines: B's words, 64 times
  // for each C, 60 C on a line.
  std::string words;
  for (int i = 0; i < 16; ++i) words += " id:w" + std::to_string(i);
  const std::string heldLine = repeated(words, 64 * 60, false);
  const struct {
    std::string document;
    std::string tree;
    const char* codes;
  } cases[] = {
      {"<a x=\"1\"><b/>text</a>", "a{b{} id:text}", ""},
      {"<v>1 2.5 \"s\"</v>", "v{ i:1 f:2.5 \"s\"}", ""},
      {"<?xml version=\"1.0\"?>\n<r></r>", "r{}", ""},
      {"<a:b c-d=\"1\" e.f=\"2\">t</a:b>", "a:b{ id:t}", ""},
      {"<a>\n  <b>x</b>\n  <c>y</c>\n</a>", "a{b{ id:x}c{ id:y}}", ""},
      {"<a>/* comment */ // line\n<b/></a>", "a{b{}}", ""},
      {"#define N 7\n<a>N</a>", "a{ i:7}", ""},
      {"<a/><b/>", "a{}b{}", ""},
      // A closing tag with another name ends its element; the parent goes on.
      {"<a><b></c>x</a>", "a{b{} s:> id:x}", "0"},
      // Every element left open is reported.
      {"<a><b>", "a{b{}}", "0 0"},
      {"<", "", "0"},
      {"<a>< 1</a>", "a{}", "0 0"},
      {"<a><!-- c --><b/></a>", "a{}b{}", "0 0"},
      {"<a", "", "50"},
      {"<a></a", "a{}", "50"},
      {"<a x=\"1\" y>", "", "51:expected \"=\" equal token"},
      {"<a x=1><b/></a>", "", "51:attribute string expected"},
      {"<a x=\"1\" x=\"2\"/>", "", "51:attribute already specified"},
      {"<r><a x=\"1\" x=\"2\"/><b/></r>", "r{}", "51:attribute already specified"},
      {"<?pi x ? <r/>", "", "50"},
      {"<?pi x", "", "0"},
      {"<a>\"bad\\q\" x</a>\n<b/>", "a{b{}}", "10:q 0"},
      // Macros that grow without end on a line: the line is refused.
      {fuzzInput("xml-expansion-min"), "", "5"},
      // Many lines that each expand to the bound of a line, or a long string
      // copied on every expansion: past the document's budget the rest of it
      // is refused, the closing tag too.
      {fuzzInput("tokenizer-manylines"), "", "5 5 5"},
      {fuzzInput("tokenizer-longbody"), "", "5"},
      {"<a>\n" + fuzzInput("tokenizer-manylines") + "</a>", "a{}", "5 5 5 0"},
      {"#define D(x) x x\n<a>\nD(D(D(D(D(D(D(D(D(D(D(D(D(D(D(D(D(1)))))))))))))))))\n</a>", "a{}", "5"},
      // The trees they always gave, at a cost that grows with the document
      // alone: names defined in order and looked up line after line, a long
      // run of dotted numbers, attribute names in order, a define of many
      // parameters.
      {hostile::defineChain(4096), "r{}", "5 5 5 5 5 0"},
      {hostile::sortedDefines(16384), "r{ " + repeated("i:1", 1363) + "}", ""},
      {hostile::dottedRun(16384), "r{ " + repeated("i:1 s:.", 8188) + "}", ""},
      {hostile::sortedAttributes(16384), "e{}", ""},
      {hostile::manyParameters(16384), "r{}", ""},
      // What the expansions make is held in the tree: three whole lines fit
      // in what a document of 16 KB may hold, the fourth ends the reading.
      {hostile::heldExpansions(16384), "r{" + repeated(heldLine, 3, false) + "}", "5 0"},
      // Names read a token at a time, each as long as half the document or
      // the whole of it.
      {hostile::longElementName(262144), hostile::longName(262144 / 2 - 4) + "{ id:x}", ""},
      {hostile::longAttributeName(262144), "e{}", ""},
  };
  for (const auto& c : cases) {
    double start = threadCpuSeconds();
    EXPECT_EQ(c.tree, tree(c.document)) << c.document.substr(0, 80);
    EXPECT_EQ(c.codes, reports.codes()) << c.document.substr(0, 80);
    aTokenizerExpansionWork work{};
    EXPECT_EQ(0, aXML_GetExpansionWork(lib, xml, &work, nullptr));
    expectBoundedWork(work, c.document.size(), c.document.substr(0, 80));
    // Every document takes well under a second; ten leave room for sanitizers.
    EXPECT_LT(threadCpuSeconds() - start, 10.0) << c.document.substr(0, 80);
  }
}

TEST_F(FwXML, ReportsNameTheirPosition) {
  tree("<a>\n  <b></c>\n</a>");
  ASSERT_EQ(1u, reports.reports.size());
  EXPECT_EQ("XML Data", reports.reports[0].source);
  EXPECT_EQ(2u, reports.reports[0].line);
  EXPECT_EQ(6u, reports.reports[0].column);  // the "<" of the failing tag
  tree("<a x=\"1\"\n   x=\"2\"/>");
  ASSERT_EQ(1u, reports.reports.size());
  EXPECT_EQ(2u, reports.reports[0].line);
  EXPECT_EQ(4u, reports.reports[0].column);
}

TEST_F(FwXML, AttributesAndDataSpacing) {
  tree("<a x=\"1\" long=\"a value longer than thirty-one characters\">x <b/>y<c/>z</a>");
  aXMLNode* a = firstElement();
  ASSERT_NE(nullptr, a);
  const char* value = nullptr;
  EXPECT_EQ(aErrNone, AERR(aXMLNode_GetAttribute(lib, a, "x", &value, ERR)));
  EXPECT_STREQ("1", value);
  EXPECT_EQ(aErrNone, AERR(aXMLNode_GetAttribute(lib, a, "long", &value, ERR)));
  EXPECT_STREQ("a value longer than thirty-one characters", value);
  EXPECT_EQ(aErrNotFound, AERR(aXMLNode_GetAttribute(lib, a, "y", &value, ERR)));
  EXPECT_EQ(nullptr, value);
  EXPECT_EQ(aErrParam, AERR(aXMLNode_GetAttribute(lib, a, nullptr, &value, ERR)));
  // White space before a child element carries to the next data token.
  vqnStringIO text;
  aXMLDataProc concat = [](void*, const char*, const aToken* t, void* ref) {
    static_cast<vqnStringIO*>(ref)->concatToken(t);
    return aErrNone;
  };
  EXPECT_EQ(0, aXMLNode_FindKey(lib, root, "a", concat, &text, nullptr));
  EXPECT_STREQ("x yz", text.c_str());
}

TEST_F(FwXML, WalkOrderAndEarlyEnd) {
  EXPECT_EQ("a{b{ id:bt}c{ id:ct} id:at}", tree("<a><b>bt</b>at<c>ct</c></a>"));
  // A non-zero end result ends the walk and is returned.
  struct Walk {
    std::string seen;
    std::string stopAt;
  } walk{"", "b"};
  aXMLCallbacks cb{};
  cb.endProc = [](void*, void*, const char* name, void* ref) {
    Walk* w = static_cast<Walk*>(ref);
    w->seen += name;
    return w->stopAt == name ? aErrCancel : aErrNone;
  };
  cb.ref = &walk;
  EXPECT_EQ(aErrCancel, AERR(aXML_Traverse(lib, xml, &cb, ERR)));
  EXPECT_EQ("b", walk.seen);
  // So does a non-zero start result of an element without children.
  cb = aXMLCallbacks{};
  cb.startProc = [](void*, const char* name, void* ref) {
    static_cast<Walk*>(ref)->seen += name;
    return std::string(name) == "b" ? aErrCancel : aErrNone;
  };
  cb.ref = &walk;
  walk.seen.clear();
  EXPECT_EQ(aErrCancel, AERR(aXML_Traverse(lib, xml, &cb, ERR)));
  EXPECT_EQ("ab", walk.seen);
  EXPECT_EQ(aErrParam, AERR(aXML_Traverse(lib, xml, nullptr, ERR)));
}

TEST_F(FwXML, FindKeyFollowsPaths) {
  open("<a><b>1</b><c>9</c><b>2</b></a><a><b>3</b></a>");
  std::string seen;
  aXMLDataProc collect = [](void*, const char* name, const aToken* t, void* ref) {
    *static_cast<std::string*>(ref) += std::string(name) + "=" + describeToken(t) + " ";
    return aErrNone;
  };
  EXPECT_EQ(aErrNone, AERR(aXMLNode_FindKey(lib, root, "a/b", collect, &seen, ERR)));
  EXPECT_EQ("b=i:1 b=i:2 ", seen);
  seen.clear();
  EXPECT_EQ(aErrNotFound, AERR(aXMLNode_FindKey(lib, root, "z/b", collect, &seen, ERR)));
  EXPECT_EQ(aErrNone, AERR(aXMLNode_FindKey(lib, root, "a/nothing", collect, &seen, ERR)));
  EXPECT_EQ("", seen);
}

TEST_F(FwXML, ReportErrorDuringAWalk) {
  open("<top>\n  <item/>\n</top>");
  struct Walk {
    aIOLibRef lib;
    std::vector<std::string> messages;
  } walk{lib, {}};
  aXMLCallbacks cb{};
  cb.endProc = [](void* node, void*, const char*, void* ref) {
    Walk* w = static_cast<Walk*>(ref);
    aErr result = aErrNone;
    aXMLNode_ReportError(w->lib, static_cast<aXMLNode*>(node), "bad item", &result);
    return result;
  };
  cb.errorProc = [](const char* text, void* ref) {
    static_cast<Walk*>(ref)->messages.push_back(text);
    return aErrNone;
  };
  cb.ref = &walk;
  EXPECT_EQ(0, aXML_Traverse(lib, xml, &cb, nullptr));
  ASSERT_EQ(2u, walk.messages.size());
  EXPECT_EQ("ERROR in file XML Data on line 2, column 4: bad item", walk.messages[0]);
  EXPECT_EQ("ERROR in file XML Data on line 1, column 2: bad item", walk.messages[1]);
  // Outside a walk nothing is reported; the root has no position.
  aXMLNode* top = firstElement();
  EXPECT_EQ(aErrNone, AERR(aXMLNode_ReportError(lib, top, "late", ERR)));
  EXPECT_EQ(aErrParam, AERR(aXMLNode_ReportError(lib, root, "root", ERR)));
  EXPECT_EQ(2u, walk.messages.size());
}

TEST_F(FwXML, DeepAndWideDocuments) {
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "<d>";
  // Elements nest at most 256 deep: "d{" and "}" for each.
  EXPECT_EQ(256u * 3u, tree(deep).size());
  EXPECT_EQ("0", reports.codes());
  std::string wide = "<r>";
  for (int i = 0; i < 100000; ++i) wide += "<e/>";
  wide += "</r>";
  std::string t = tree(wide);
  EXPECT_EQ(3u + 100000u * 3u, t.size());
  EXPECT_EQ("", reports.codes());
}

TEST_F(FwXML, LargeDocumentWithMacrosReadsWhole) {
  // The benchmark's large document, each note written with a macro: the
  // expansions of all its records stay within the document's budget.
  const int records = 20000;
  const std::string doc = "#define NOTE(n) " + xmlBenchNote("n") + "\n" +
                          xmlLogDocument(records, [](const std::string& n) { return "NOTE(" + n + ")"; });
  open(doc);
  EXPECT_EQ("", reports.codes());
  struct Count {
    size_t elements = 0;
    size_t noteTokens = 0;
    std::string lastNote;
  } count;
  aXMLCallbacks cb{};
  cb.startProc = [](void*, const char*, void* ref) {
    ++static_cast<Count*>(ref)->elements;
    return aErrNone;
  };
  cb.dataProc = [](void*, const char* name, const aToken* t, void* ref) {
    Count* c = static_cast<Count*>(ref);
    if (std::string(name) != "note") return aErrNone;
    if (++c->noteTokens % 8 == 1) c->lastNote.clear();
    c->lastNote += describeToken(t) + " ";
    return aErrNone;
  };
  cb.ref = &count;
  EXPECT_EQ(0, aXML_Traverse(lib, xml, &cb, nullptr));
  EXPECT_EQ(1u + records * 4u, count.elements);
  EXPECT_EQ(records * 8u, count.noteTokens);
  EXPECT_EQ("id:steady id:state id:reading id:number i:19999 id:of id:the id:bench ", count.lastNote);
  aTokenizerExpansionWork work{};
  EXPECT_EQ(0, aXML_GetExpansionWork(lib, xml, &work, nullptr));
  EXPECT_EQ(records * 8u, work.tokens);
  EXPECT_EQ(0u, work.bytes);
}

TEST_F(FwXML, BadArguments) {
  aXML* doc = nullptr;
  EXPECT_EQ(aErrParam, AERR(aXML_Create(lib, nullptr, nullptr, nullptr, &doc, ERR)));
  EXPECT_EQ(aErrParam, AERR(aXML_Destroy(lib, nullptr, ERR)));
  open("<a/>");
  EXPECT_EQ(aErrParam, AERR(aXML_Destroy(nullptr, xml, ERR)));
  aTokenizerExpansionWork work{};
  EXPECT_EQ(aErrParam, AERR(aXML_GetExpansionWork(lib, xml, nullptr, ERR)));
  EXPECT_EQ(aErrParam, AERR(aXML_GetExpansionWork(lib, nullptr, &work, ERR)));
  aStreamRef stream = nullptr;
  ASSERT_EQ(0, aStream_CreateMemory(lib, &source[0], source.size(), &stream, nullptr));
  // Without an error procedure a bad document still reads.
  ASSERT_EQ(0, aXML_Create(lib, stream, nullptr, nullptr, &doc, nullptr));
  EXPECT_EQ(0, aXML_Destroy(lib, doc, nullptr));
}

}  // namespace
