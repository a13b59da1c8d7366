#pragma once
// The tokenizer's records and the steps its files share: token lists and
// copies, parse frames, the line reader and scanner, and the preprocessor.

#include <set>
#include <string>
#include <unordered_set>
#include <utility>

#include "aIOInternal.h"
#include "aKorvane2/aSymbolTable.h"
#include "aKorvane2/aTokenizer.h"

// Kinds that only live inside the tokenizer: a reference to macro parameter
// n (n in v.integer), and the mark of a macro body that takes arguments.
constexpr uint8_t kTokenParameter = 10;
constexpr uint8_t kTokenTakesArguments = 0x80;

// Flag bits that never reach a caller: a token that names the macro it came
// from (not expanded again), and the depth of expansion it came from.
constexpr uint32_t kFlagNoExpand = 0x10000;
constexpr uint32_t kDepthShift = 24;
constexpr uint32_t kPrivateFlags = 0xFFFF0000u;

// Limits that keep hostile text from recursing or growing without end.
constexpr uint32_t kMaxIncludeDepth = 16;
constexpr uint32_t kMaxExpansionDepth = 32;
constexpr size_t kMaxExpansionTokens = 1u << 16;  // made by all expansions of one line
// What all expansions of one input make together, in tokens and in bytes of
// text: an allowance, and 64 more of each for every byte read from its
// sources (an included file counted the first time it is read). An include
// costs as many tokens as opening a file costs time; a byte read again from a
// file read before costs a byte. Past it the rest of the input is refused.
constexpr uint64_t kInputExpansionTokens = 1u << 17;
constexpr uint64_t kInputExpansionBytes = 1u << 20;
constexpr uint64_t kExpansionPerSourceByte = 64;
constexpr uint64_t kIncludeWork = 256;
// The tokens held at once (made and not yet disposed, the caller's
// included): an allowance and 4 for every byte read from the sources. Plain
// text makes at most one token per byte.
constexpr uint64_t kInputHeldTokens = 1u << 17;
constexpr uint64_t kHeldPerSourceByte = 4;

struct aParseFrame {
  uint32_t line;  // 0 before the first line
  uint32_t one;   // always 1
  char name[128];
  aFileArea area;
  aStreamRef stream;  // owned; null once the source is read to its end
  int pending;        // a character read after a CR, or -1
  bool repeated;      // a file read before: its bytes count as read again
  aParseFrame* firstChild;
  aParseFrame* nextSibling;
  aParseFrame* parent;
};

struct aTokenList {
  aIOLibRef lib;
  aToken* first;
  aToken* last;
  aTokenizer* tokenizer;  // its token pool gives and takes the tokens
  aTokenList* further;    // chains macro arguments
};

struct aConditional {
  char name[aTOKEN_MAX_IDENTIFIER + 1];
  bool skip;
  aConditional* below;
};

struct aTokenizer {
  aIOLibRef lib;
  const uint8_t* ccMap;
  aParseFrame* current;
  aParseFrame* root;
  aMemPoolRef tokenPool;
  aTokenList* pending;
  aTokenList* rescan;  // expanded tokens still to be looked at again
  aSymbolTableRef macros;
  aMemPoolRef conditionalPool;
  aConditional* conditionals;
  uint32_t skipDepth;
  char* line;
  size_t lineLength;
  size_t lineCapacity;
  size_t readPosition;
  size_t charStart;        // where the last character read began
  uint32_t lineGeneration; // counts lines read, to notice joined lines
  aTokenizerErrorProc errorProc;
  void* errorReference;
  uint32_t whiteSpace;
  bool dotted;
  bool endOfInput;
  aErr failure;          // a memory failure that ends aTokenizer_Next
  aErr readError;        // a read error other than the end of a source
  size_t expansionCount; // tokens made by expansions on the current line
  bool expansionRefused; // the line made too many: it is dropped
  aTokenizerExpansionWork work; // the work of the input so far
  uint64_t heldTokens;    // tokens taken from the pool and not given back
  bool inputRefused;      // the input passed its budget: nothing more is read
  // The files included so far, by identity: each counts toward the budget once.
  std::set<std::pair<uint64_t, uint64_t>>* includedFiles;
  // The last run of digits and dots scanned to its end, while its line is
  // read: a number that starts inside it need not scan past the next ".".
  bool runKnown;
  uint32_t runGeneration;
  size_t runStart;
  size_t runLastDot;
  uint32_t argumentNesting; // macro arguments being expanded inside each other
  // Tokens that own a string buffer or documentation record, freed with the
  // tokenizer when a caller still holds them.
  std::unordered_set<aToken*>* owners;
};

// Character classes.
enum : uint8_t {
  kClassInvalid = 0,
  kClassBlank = 1,
  kClassNewline = 2,
  kClassSpecial = 3,
  kClassIdentifier = 4,
  kClassDigit = 5,
  kClassHigh = 6
};
extern const uint8_t gCCMap[256];

// Orders text keys as strcmp does, counting each comparison in *count.
struct CountingLess {
  uint64_t* count;
  bool operator()(const std::string& a, const std::string& b) const {
    ++*count;
    return a < b;
  }
};

// Tokens.
inline bool sIsSpecial(const aToken* token, char c) {
  return token && token->kind == aTokenSpecial && token->v.special == c;
}
aToken* sNewToken(aTokenizer* tk);  // zeroed; null (and tk->failure) when out of memory
void sFreeToken(aTokenizer* tk, aToken* token);  // back to the pool, nothing else
void sFreeTokenPointers(aTokenizer* tk, aToken* token);
void sReleaseToken(aTokenizer* tk, aToken* token);
aToken* sCopyToken(aTokenizer* tk, const aToken* token);
void sRegisterOwner(aTokenizer* tk, aToken* token);

// Token lists.
aTokenList* aTokenList_Create(aTokenizer* tk);
void aTokenList_Add(aTokenList* list, aToken* token);
void aTokenList_AddFront(aTokenList* list, aToken* token);
aToken* aTokenList_TakeFirst(aTokenList* list);
aToken* aTokenList_AddCopy(aTokenList* list, const aToken* token, uint32_t line, uint32_t column);
void aTokenList_AddListCopy(aTokenList* list, const aTokenList* source, uint32_t line, uint32_t column);
void aTokenList_Empty(aTokenList* list);
void aTokenList_Destroy(aTokenList* list);
// Moves all tokens of source in front of target's, in their order.
void aTokenList_Prepend(aTokenList* target, aTokenList* source);

// Parse frames.
aParseFrame* aParseFrame_Create(const char* name, aFileArea area, aStreamRef stream);
void aParseFrame_AddChild(aParseFrame* parent, aParseFrame* child);
void aParseFrame_Destroy(aIOLibRef lib, aParseFrame* frame);

// The scanner.
bool sTokenizer_NextLine(aTokenizer* tk);
int nextChar(aTokenizer* tk);  // -1: none
void sPutBack(aTokenizer* tk);
aToken* sGetToken(aTokenizer* tk);  // null: the scan failed (end of line included)
void sDropLine(aTokenizer* tk);
void sReport(aTokenizer* tk, int code, uint32_t line, uint32_t column, const char* detail);

// The preprocessor.
void sProcessLine(aTokenizer* tk);
// True while the input's work, with tokens and bytes more of it and held
// more tokens held, stays inside the input's budget.
bool sWithinBudget(const aTokenizer* tk, uint64_t tokens, uint64_t bytes, uint64_t held);
// Past a bound: reports it once at line and column and refuses the line, and
// with input the rest of the input too.
void sRefuse(aTokenizer* tk, uint32_t line, uint32_t column, bool input);
