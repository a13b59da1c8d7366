#ifndef AKORVANE2_AXML_H
#define AKORVANE2_AXML_H
/* The XML reader: a simple XML document read from a stream, through the
 * tokenizer (so its comments, directives and macros work in documents too),
 * into a tree of elements. An element keeps its attributes as texts and its
 * content as the tokens between its tags. Errors in the document go to the
 * caller's tokenizer error procedure as numeric codes
 * (aXMLError..., and the tokenizer's own); they do not fail the reading. */

#include "aTokenizer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Codes of the error procedure. */
enum {
  aXMLErrorElement = 0,   /* an element not closed, a bad or mismatched tag */
  aXMLErrorTagEnd = 50,   /* a tag or processing instruction without its ">" */
  aXMLErrorAttribute = 51 /* a bad attribute: reading stops */
};

/* Elements nest at most this deep; a deeper one ends the reading. */
#define aXML_MAX_DEPTH 256

typedef struct aXML aXML;
typedef struct aXMLNode aXMLNode;

typedef aErr (*aXMLStartProc)(void* node, const char* name, void* ref);
typedef aErr (*aXMLDataProc)(void* node, const char* name, const aToken* token, void* ref);
typedef aErr (*aXMLEndProc)(void* node, void* parent, const char* name, void* ref);
typedef aErr (*aXMLErrorProc)(const char* text, void* ref);

typedef struct aXMLCallbacks {
  aXMLStartProc startProc;
  aXMLDataProc dataProc;
  aXMLEndProc endProc;
  aXMLErrorProc errorProc;
  void* ref;
} aXMLCallbacks;

/* Reads the whole document; the document owns the stream from then on. */
aKV_EXPORT int aXML_Create(aIOLibRef ref, aStreamRef stream, aTokenizerErrorProc errorProc, void* errorReference,
                           aXML** pXML, aErr* pErr);
aKV_EXPORT int aXML_Destroy(aIOLibRef ref, aXML* xml, aErr* pErr);
/* The expansion work of reading the document (aTokenizer_GetExpansionWork). */
aKV_EXPORT int aXML_GetExpansionWork(aIOLibRef ref, aXML* xml, aTokenizerExpansionWork* pWork, aErr* pErr);
/* The root node, parent of the document's top-level elements. */
aKV_EXPORT int aXML_GetRoot(aIOLibRef ref, aXML* xml, aXMLNode** pRoot, aErr* pErr);
/* Walks the tree: an element's start before its children, its data tokens
 * and end after them. A non-zero start or end result ends the walk. */
aKV_EXPORT int aXML_Traverse(aIOLibRef ref, aXML* xml, const aXMLCallbacks* callbacks, aErr* pErr);
/* Hands the data tokens of every element the "/" path names (below node)
 * to proc; aErrNotFound when a step before the last does not exist. */
aKV_EXPORT int aXMLNode_FindKey(aIOLibRef ref, aXMLNode* node, const char* path, aXMLDataProc proc,
                                void* procReference, aErr* pErr);
/* The attribute's value, owned by the node; aErrNotFound (null) without it. */
aKV_EXPORT int aXMLNode_GetAttribute(aIOLibRef ref, aXMLNode* node, const char* name, const char** pValue,
                                     aErr* pErr);
/* Passes message, with the element's file and position, to the errorProc
 * of the running walk and gives its result; 0 outside a walk. */
aKV_EXPORT int aXMLNode_ReportError(aIOLibRef ref, aXMLNode* node, const char* message, aErr* pErr);

#ifdef __cplusplus
}
#endif

#endif
