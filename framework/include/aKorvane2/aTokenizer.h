#ifndef AKORVANE2_ATOKENIZER_H
#define AKORVANE2_ATOKENIZER_H
/* The C-like tokenizer with its small preprocessor. A tokenizer reads a
 * stream (which it owns) and hands out one token at a time: integers, floats,
 * identifiers, special characters, strings, and documentation comments
 * written as slash-star-bang. Comments are dropped; the directives define,
 * include, ifdef, ifndef, endif and pragma are carried out; macros, with or
 * without parameters, are expanded. Errors in the text go to the caller's
 * error procedure as numeric codes (aTokenizerError...); the library holds
 * no texts for them. One thread at a time uses a tokenizer. */

#include "aFile.h"
#include "aIO.h"
#include "aStream.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Token kinds (aToken.kind). */
enum {
  aTokenInteger = 1,
  aTokenFloat = 2,
  aTokenIdentifier = 3,
  aTokenSpecial = 4,
  aTokenString = 5,
  aTokenDirective = 6, /* never handed out */
  aTokenNewline = 7,
  aTokenDocumentation = 8
};

/* aToken.flags */
enum {
  aTokenFlagSpaceBefore = 0x1, /* white space or a line break before it */
  aTokenFlagNoFraction = 0x2,  /* a float written as "5." */
  aTokenFlagHex = 0x4          /* an integer written in hexadecimal */
};

/* Longest identifier (and macro name). */
#define aTOKEN_MAX_IDENTIFIER 47
/* Longest string kept inside the token; longer ones live in a buffer. */
#define aTOKEN_INLINE_TEXT 31

/* Codes of the error procedure. */
enum {
  aTokenizerErrorComment = 1,      /* input ends inside a comment */
  aTokenizerErrorInclude = 2,      /* an included file cannot be opened (or nests too deep) */
  aTokenizerErrorRedefined = 4,    /* define of a name that is a macro already */
  aTokenizerErrorMacro = 5,        /* bad parameter list, arguments or use of a macro */
  aTokenizerErrorSemicolon = 7,    /* ";" inside macro arguments */
  aTokenizerErrorPathLength = 9,   /* include path of 127 characters or more */
  aTokenizerErrorEscape = 10,      /* unknown escape in a string */
  aTokenizerErrorDirective = 11,   /* unknown directive */
  aTokenizerErrorDocumentation = 12 /* documentation comment without a word */
};

typedef struct aParseFrame aParseFrame;
typedef struct aTokenizer* aTokenizerRef;

/* A documentation comment: its first word and the rest of its text. */
typedef struct aTokenDocRecord {
  char word[aTOKEN_MAX_IDENTIFIER + 1];
  aStreamRef text;
} aTokenDocRecord;

typedef struct aToken {
  uint8_t kind;
  union {
    int32_t integer;
    float floatValue;
    char identifier[aTOKEN_MAX_IDENTIFIER + 1];
    char special;
    struct {
      const char* text;  /* the text, escapes resolved, without quotes */
      aStreamRef buffer; /* holds texts longer than aTOKEN_INLINE_TEXT, else null */
      char inlineText[aTOKEN_INLINE_TEXT + 1];
    } string;
    aTokenDocRecord* documentation;
  } v;
  uint32_t line;   /* 1 for the first line of a source */
  uint32_t column; /* 1-based */
  uint32_t flags;
  aParseFrame* frame; /* the source it came from */
  struct aToken* next;
} aToken;

/* The work of reading a tokenizer's input so far, all sources and lines
 * together. What the macro expansions made: the tokens (a reference to an
 * empty argument counting as one), and the bytes of text those tokens carry
 * (strings and documentation comments). What reading cost beside them: the
 * bytes of the sources (an included file counted the first time it is
 * read), the bytes read again from files read before, the files opened by
 * includes, the characters the scanner read (again each time it went back),
 * the names looked up (macros, parameters and, in the XML reader,
 * attributes) and the key comparisons those lookups made. And the most
 * tokens held at once: made and not yet disposed, the caller's included. */
typedef struct aTokenizerExpansionWork {
  uint64_t tokens;
  uint64_t bytes;
  uint64_t sourceBytes;
  uint64_t repeatedBytes;
  uint64_t includes;
  uint64_t scanned;
  uint64_t lookups;
  uint64_t comparisons;
  uint64_t peakTokens;
} aTokenizerExpansionWork;

typedef struct aTokenInfo {
  uint32_t line;
  uint32_t column;
  const char* fileName;
  const void* reserved; /* always null */
  const char* kindName;
} aTokenInfo;

/* Reports an error in the text. texts[0] is the current source's name,
 * texts[1] (when count is 2) the detail. The result is ignored. */
typedef aErr (*aTokenizerErrorProc)(int code, uint32_t line, uint32_t column, uint32_t count,
                                    const char** texts, void* reference);

/* A tokenizer reading stream as its root source of that name (at most 126
 * characters) and file area. It owns the stream from then on, also when the
 * creation fails after the arguments were accepted. */
aKV_EXPORT int aTokenizer_Create(aIOLibRef ref, aStreamRef stream, const char* name, aFileArea area,
                                 aTokenizerErrorProc errorProc, void* errorReference,
                                 aTokenizerRef* pTokenizer, aErr* pErr);
/* Frees everything, tokens still held by the caller included. */
aKV_EXPORT int aTokenizer_Destroy(aIOLibRef ref, aTokenizerRef tokenizer, aErr* pErr);
/* The next token, owned by the caller until Dispose or PushBack; aErrEOF
 * when the input is exhausted. Macro expansions are bounded, per line and
 * for the whole input by its size, and so are the includes, the bytes read
 * again and the tokens held at once: a line past its bound is dropped, and
 * past the input's bound the rest of the input too (both reported as
 * aTokenizerErrorMacro). An include names a regular file inside the folder
 * of its file area (no ".." leaving it), else aTokenizerErrorInclude. */
aKV_EXPORT int aTokenizer_Next(aIOLibRef ref, aTokenizerRef tokenizer, aToken** pToken, aErr* pErr);
/* Puts a token in front of the pending ones: the next call returns it. */
aKV_EXPORT int aTokenizer_PushBack(aIOLibRef ref, aTokenizerRef tokenizer, aToken* token, aErr* pErr);
aKV_EXPORT int aTokenizer_Dispose(aIOLibRef ref, aTokenizerRef tokenizer, aToken* token, aErr* pErr);
/* Defines a macro whose body is the tokens of text (empty: no body);
 * aErrDuplicate when the name is a macro already. */
aKV_EXPORT int aTokenizer_Define(aIOLibRef ref, aTokenizerRef tokenizer, const char* name, const char* text,
                                 aErr* pErr);
/* The expansion work of the input read so far. */
aKV_EXPORT int aTokenizer_GetExpansionWork(aIOLibRef ref, aTokenizerRef tokenizer, aTokenizerExpansionWork* pWork,
                                           aErr* pErr);
aKV_EXPORT int aToken_GetInfo(aIOLibRef ref, const aToken* token, aTokenInfo* pInfo, aErr* pErr);

#ifdef __cplusplus
}
#endif

#endif
