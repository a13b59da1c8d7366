#pragma once
// The tokenizer's records and the steps its files share: token lists and
// copies, parse frames, the line reader and scanner, and the preprocessor.

#include <string>
#include <unordered_set>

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
// sources. Past it the rest of the input is refused.
constexpr uint64_t kInputExpansionTokens = 1u << 17;
constexpr uint64_t kInputExpansionBytes = 1u << 20;
constexpr uint64_t kExpansionPerSourceByte = 64;

struct aParseFrame {
  uint32_t line;  // 0 before the first line
  uint32_t one;   // always 1
  char name[128];
  aFileArea area;
  aStreamRef stream;  // owned; null once the source is read to its end
  int pending;        // a character read after a CR, or -1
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
  aTokenizerExpansionWork work; // made by all expansions of the input
  uint64_t sourceBytes;   // read from all sources
  bool inputRefused;      // the input passed its budget: nothing more is read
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

// Tokens.
inline bool sIsSpecial(const aToken* token, char c) {
  return token && token->kind == aTokenSpecial && token->v.special == c;
}
aToken* sNewToken(aTokenizer* tk);  // zeroed; null (and tk->failure) when out of memory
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
