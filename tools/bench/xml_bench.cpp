// The framework's XML reader against expat on the same documents: a small
// configuration-like document and a log of several megabytes. Both build an
// element tree and free it again: the reader its own, expat's handlers one of
// the same shape (name, attributes copied into a table made with the first,
// the content as a list of its words, children in order).
//
// Then the reader alone on the documents written to cost it the most for
// their size (xml_hostile_documents.h), and on a file that includes itself,
// each at 16 KB and 256 KB, in time per KB: the time per KB must stay about
// the same from one size to the other.
//
//   xml_bench [--large-records N] [--small-runs N] [--large-runs N] [--hostile-runs N]

#include <expat.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "aKorvane2/aXML.h"
#include "xml_hostile_documents.h"
#include "xml_log_document.h"

namespace {

std::string smallDocument() {
  std::string doc = "<?xml version=\"1.0\"?>\n<settings version=\"2\">\n";
  for (int i = 0; i < 12; ++i) {
    doc += "  <device serial=\"0x1234ABC" + std::to_string(i % 10) + "\" model=\"" + std::to_string(i) +
           "\">\n    <name>bench unit " + std::to_string(i) + "</name>\n    <period>100</period>\n  </device>\n";
  }
  return doc + "</settings>\n";
}

// Best of runs, in microseconds per parse.
double best(int runs, const std::function<bool()>& parse) {
  double fastest = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    if (!parse()) {
      fprintf(stderr, "a parse failed\n");
      exit(1);
    }
    double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    fastest = std::min(fastest, us);
  }
  return fastest;
}

bool readerParse(aIOLibRef lib, std::string& doc) {
  aStreamRef stream = nullptr;
  aXML* xml = nullptr;
  if (aStream_CreateMemory(lib, &doc[0], doc.size(), &stream, nullptr)) return false;
  if (aXML_Create(lib, stream, nullptr, nullptr, &xml, nullptr)) return false;
  return aXML_Destroy(lib, xml, nullptr) == 0;
}

// The tree built from expat's calls, like the reader's: the content is kept
// as words, as the reader keeps it as tokens.
struct Node {
  std::string name;
  std::unique_ptr<std::unordered_map<std::string, std::string>> attributes;
  std::vector<std::string> data;
  std::vector<std::unique_ptr<Node>> children;
  Node* parent = nullptr;
};

struct TreeBuilder {
  Node root;
  Node* current = &root;
  bool inWord = false;  // the last piece of text ended inside a word
  long elements = 0;

  static void start(void* user, const XML_Char* name, const XML_Char** attributes) {
    TreeBuilder* b = static_cast<TreeBuilder*>(user);
    std::unique_ptr<Node> node(new Node);
    node->name = name;
    node->parent = b->current;
    for (const XML_Char** a = attributes; a[0]; a += 2) {
      if (!node->attributes) node->attributes.reset(new std::unordered_map<std::string, std::string>);
      (*node->attributes)[a[0]] = a[1];
    }
    b->current->children.push_back(std::move(node));
    b->current = b->current->children.back().get();
    b->inWord = false;
    ++b->elements;
  }
  static void end(void* user, const XML_Char*) {
    TreeBuilder* b = static_cast<TreeBuilder*>(user);
    b->current = b->current->parent;
    b->inWord = false;
  }
  // Text may come in pieces: a word cut between two goes on in the second.
  static bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  static void text(void* user, const XML_Char* s, int length) {
    TreeBuilder* b = static_cast<TreeBuilder*>(user);
    int i = 0;
    while (i < length) {
      if (blank(s[i])) {
        b->inWord = false;
        ++i;
        continue;
      }
      int from = i;
      while (i < length && !blank(s[i])) ++i;
      if (b->inWord)
        b->current->data.back().append(s + from, static_cast<size_t>(i - from));
      else
        b->current->data.emplace_back(s + from, static_cast<size_t>(i - from));
      b->inWord = i == length;
    }
  }
};

bool expatParse(const std::string& doc) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  TreeBuilder builder;
  XML_SetUserData(parser, &builder);
  XML_SetElementHandler(parser, TreeBuilder::start, TreeBuilder::end);
  XML_SetCharacterDataHandler(parser, TreeBuilder::text);
  bool ok = XML_Parse(parser, doc.data(), static_cast<int>(doc.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return ok && builder.elements > 0;
}

// Reads each hostile family through the reader at 16 KB and 256 KB. The
// self-including file lies in a scratch folder's "aUser", beside the working
// directory the reader's includes start from.
void hostileRows(aIOLibRef lib, int runs) {
  char scratch[] = "/tmp/xml_bench.XXXXXX";
  if (!mkdtemp(scratch)) return;
  std::string root = scratch, saved(4096, 0);
  if (!getcwd(&saved[0], saved.size()) || mkdir((root + "/work").c_str(), 0700) ||
      mkdir((root + "/aUser").c_str(), 0700) || chdir((root + "/work").c_str()))
    return;
  struct Family {
    const char* name;
    std::function<std::string(size_t)> document;
  } families[] = {
      {"define chain", hostile::defineChain},
      {"sorted defines", hostile::sortedDefines},
      {"dotted run", hostile::dottedRun},
      {"sorted attributes", hostile::sortedAttributes},
      {"many parameters", hostile::manyParameters},
      {"held expansions", hostile::heldExpansions},
      {"long element name", hostile::longElementName},
      {"long attr. name", hostile::longAttributeName},
      {"self include x3", [&](size_t bytes) {
         std::string file = hostile::selfInclude("self.h", 3, bytes);
         FILE* f = fopen("../aUser/self.h", "wb");
         if (f) {
           fwrite(file.data(), 1, file.size(), f);
           fclose(f);
         }
         return std::string("<r>\n#include \"self.h\"\n</r>\n");
       }},
  };
  printf("\n%-18s %10s %14s %12s\n", "hostile", "bytes", "reader (us)", "us per KB");
  for (Family& family : families) {
    for (size_t bytes : {size_t{16} << 10, size_t{256} << 10}) {
      std::string doc = family.document(bytes);
      double us = best(runs, [&] { return readerParse(lib, doc); });
      printf("%-18s %10zu %14.1f %12.2f\n", family.name, bytes, us, us / (static_cast<double>(bytes) / 1024.0));
    }
  }
  unlink((root + "/aUser/self.h").c_str());
  rmdir((root + "/aUser").c_str());
  rmdir((root + "/work").c_str());
  rmdir(root.c_str());
  if (chdir(saved.c_str())) perror("chdir");
}

}  // namespace

int main(int argc, char** argv) {
  int records = 20000, smallRuns = 2000, largeRuns = 5, hostileRuns = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--large-records")) records = atoi(argv[i + 1]);
    if (!strcmp(argv[i], "--small-runs")) smallRuns = atoi(argv[i + 1]);
    if (!strcmp(argv[i], "--large-runs")) largeRuns = atoi(argv[i + 1]);
    if (!strcmp(argv[i], "--hostile-runs")) hostileRuns = atoi(argv[i + 1]);
  }
  aIOLibRef lib = nullptr;
  if (aIO_GetLibRef(&lib, nullptr)) return 1;
  struct {
    const char* name;
    std::string doc;
    int runs;
  } cases[] = {{"small", smallDocument(), smallRuns}, {"large", xmlLogDocument(records, xmlBenchNote), largeRuns}};
  printf("%-6s %10s %14s %14s %8s\n", "doc", "bytes", "reader (us)", "expat (us)", "ratio");
  for (auto& c : cases) {
    double reader = best(c.runs, [&] { return readerParse(lib, c.doc); });
    double expat = best(c.runs, [&] { return expatParse(c.doc); });
    printf("%-6s %10zu %14.1f %14.1f %8.2f\n", c.name, c.doc.size(), reader, expat, reader / expat);
  }
  hostileRows(lib, hostileRuns);
  aIO_ReleaseLibRef(lib, nullptr);
  return 0;
}
