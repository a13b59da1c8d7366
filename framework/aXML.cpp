// The XML reader: documents read through the tokenizer into a tree of
// pooled element nodes, walked with the caller's procedures.

#include "aKorvane2/aXML.h"

#include <stdlib.h>
#include <string.h>

#include <map>
#include <new>
#include <string>
#include <vector>

#include "aKorvane2/vqnException.h"
#include "aKorvane2/vqnString.h"
#include "aTokenizerInternal.h"

namespace {

// Builds a tree of elements from tagged text in one pass, then serves walks, path lookups and
// attribute queries on it. aXML_Create sets up the node pool, the tokenizer and the root, then
// reads: sXMLNode_Parse collects an element's text tokens and hands every "<" to sTag, which links
// a child and calls sXMLNode_Parse for its content. Nodes hold tokens that go back to the
// tokenizer, so the tree must be destroyed before the tokenizer and the pool. A non-zero
// doc->errors ends the reading of all open elements, yet the partial tree is still delivered.
constexpr size_t kNodesPerBlock = 256;

// An element's attributes, name to value: a balanced tree, so that many
// names in order still cost logarithmic time each. Its comparisons count as
// the tokenizer's lookup work.
using AttributeIndex = std::map<std::string, std::string, CountingLess>;

}  // namespace

// One element, or the nameless root that holds the top-level elements. The node owns its name
// token, its data list and its attributes; sXMLNode_Destroy gives all three back.
struct aXMLNode {
  aXML* doc;
  vqnString name;
  aToken* nameToken;  // null for the root
  // The element's own text tokens in order, without those of its children; null until the first
  // one arrives.
  aTokenList* data;
  aXMLNode* parent;
  aXMLNode* next;
  aXMLNode* firstChild;
  // Kept so that appending a child needs no walk along the siblings.
  aXMLNode* lastChild;
  // Null when the opening tag had no attributes.
  AttributeIndex* attributes;
  // Set when white space stood before a child's "<", so that the text following that child can
  // still show it.
  bool carriedSpace;
};

// The document. It is allocated zeroed, and sDestroy relies on that to tell which parts were
// already set up when creation fails halfway.
struct aXML {
  aIOLibRef lib;
  aMemPoolRef nodePool;
  aTokenizerRef tokenizer;
  aXMLNode* root;
  aTokenizerErrorProc errorProc;
  void* errorReference;
  aXMLCallbacks callbacks;  // only while a walk runs
  // Counts the errors that end the whole reading, not every report made.
  uint32_t errors;
  // Holds aCHECK_XML while the document is alive; the C functions test it before using a handle.
  uint32_t check;
};

namespace {

// Where an element last read a token, for its reports.
struct Position {
  uint32_t line;
  uint32_t column;
  const char* source;

  // Copies the numbers, so they outlive the token. The source name is only pointed to, and is
  // empty for a token without a frame.
  void take(const aToken* token) {
    line = token->line;
    column = token->column;
    source = token->frame ? token->frame->name : "";
  }
};

// The first text is the source name. The second is passed only when there is a message, and the
// count tells the procedure which case it has.
void sReport(aXML* doc, int code, const Position& at, const char* message) {
  if (!doc->errorProc) return;
  const char* texts[2] = {at.source, message};
  doc->errorProc(code, at.line, at.column, message ? 2 : 1, texts, doc->errorReference);
}

// Gives null both at the end of the input and on a failure. Where the difference matters,
// sXMLNode_Parse calls the tokenizer itself to get the code.
aToken* sNext(aXML* doc) {
  aToken* token = nullptr;
  if (aTokenizer_Next(doc->lib, doc->tokenizer, &token, nullptr)) return nullptr;
  return token;
}

void sRelease(aXML* doc, aToken* token) {
  if (token) aTokenizer_Dispose(doc->lib, doc->tokenizer, token, nullptr);
}

void sPushBack(aXML* doc, aToken* token) {
  if (token) aTokenizer_PushBack(doc->lib, doc->tokenizer, token, nullptr);
}

// The node comes from the pool and is constructed in place, because its vqnString member needs a
// constructor. It is not linked to a parent yet; null means that memory ran out or the name could
// not be stored.
aXMLNode* sXMLNode_Create(aXML* doc, const char* name) {
  void* memory = nullptr;
  if (aMemPool_Alloc(doc->lib, doc->nodePool, &memory, nullptr)) return nullptr;
  aXMLNode* node = static_cast<aXMLNode*>(memory);
  try {
    new (node) aXMLNode{doc, vqnString(name), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, false};
  } catch (const vqnException&) {
    // The constructor did not finish, so only the raw memory goes back and no destructor runs.
    aMemPool_Free(doc->lib, doc->nodePool, memory, nullptr);
    return nullptr;
  }
  return node;
}

// Destroys a node with its children and later siblings, without recursion.
void sXMLNode_Destroy(aXML* doc, aXMLNode* node) {
  std::vector<aXMLNode*> pending;
  if (node) pending.push_back(node);
  while (!pending.empty()) {
    aXMLNode* n = pending.back();
    pending.pop_back();
    // Both links are read before the node is freed below. The explicit stack keeps a long chain of
    // siblings or a deep tree from using up the call stack.
    if (n->next) pending.push_back(n->next);
    if (n->firstChild) pending.push_back(n->firstChild);
    delete n->attributes;
    if (n->data) aTokenList_Destroy(n->data);
    sRelease(doc, n->nameToken);
    // Pool memory is not released with delete, so the destructor is called by hand before the
    // block goes back.
    n->~aXMLNode();
    aMemPool_Free(doc->lib, doc->nodePool, n, nullptr);
  }
}

// A name: an identifier, then pairs of "-", "." or ":" and an identifier.
// The first token is kept in *first; null when no name starts here.
bool sXMLNode_ParseName(aXML* doc, vqnString& name, aToken** first, Position* last) {
  // On success the caller owns *first and must release it or keep it. For "a:b.c" that is the
  // token of "a", while name holds the whole text and last points at "c".
  aToken* token = sNext(doc);
  if (!token || token->kind != aTokenIdentifier) {
    sPushBack(doc, token);
    return false;
  }
  last->take(token);
  name = token->v.identifier;
  *first = token;
  for (;;) {
    aToken* joint = sNext(doc);
    if (!sIsSpecial(joint, '-') && !sIsSpecial(joint, '.') && !sIsSpecial(joint, ':')) {
      sPushBack(doc, joint);
      return true;
    }
    aToken* part = sNext(doc);
    if (!part || part->kind != aTokenIdentifier) {
      // The later token goes back first, so that the next read gives the joint and then the part
      // again. A trailing "-" thus ends the name without being lost.
      sPushBack(doc, part);
      sPushBack(doc, joint);
      return true;
    }
    name += joint->v.special;
    name += part->v.identifier;
    last->take(part);
    sRelease(doc, joint);
    sRelease(doc, part);
  }
}

// Reads the attributes of an opening tag. False after a bad attribute
// (reported and counted when there is an error procedure).
bool sAttributes(aXML* doc, AttributeIndex** attributes, Position* last) {
  for (;;) {
    vqnString name;
    aToken* nameToken = nullptr;
    // No further name means that the attributes are over, which is the normal end. *attributes
    // stays null when there were none.
    if (!sXMLNode_ParseName(doc, name, &nameToken, last)) return true;
    aToken* equal = sNext(doc);
    aToken* value = sIsSpecial(equal, '=') ? sNext(doc) : nullptr;
    const char* problem = nullptr;
    // Starts as the position of the name just read and moves to the offending token if there is
    // one, so a report at the end of the input still has a place.
    Position at = *last;
    if (!sIsSpecial(equal, '=')) {
      problem = "expected \"=\" equal token";
      if (equal) at.take(equal);
    } else if (!value || value->kind != aTokenString) {
      problem = "attribute string expected";
      if (value) at.take(value);
    } else {
      // Entered with the first of a name; a second one is refused.
      aTokenizerExpansionWork& work = doc->tokenizer->work;
      // The index is created only for the first attribute. Its comparison counts into the
      // tokenizer's work record, so the index may not be searched after the tokenizer is gone.
      if (!*attributes) *attributes = new AttributeIndex(CountingLess{&work.comparisons});
      ++work.lookups;
      // emplace leaves an existing entry alone and returns false in second, which is how a
      // duplicate shows: in a="1" a="2" the second "a" is reported at its own name token.
      if (!(*attributes)->emplace(name.c_str(), value->v.string.text).second) {
        problem = "attribute already specified";
        at.take(nameToken);
      }
    }
    if (problem) {
      // Returned last to first, so that the name token is the next one read. Tokens never read are
      // null and are skipped by sPushBack.
      sPushBack(doc, value);
      sPushBack(doc, equal);
      sPushBack(doc, nameToken);
      // The attributes collected so far are dropped, and the null leaves the caller nothing to
      // free.
      delete *attributes;
      *attributes = nullptr;
      if (doc->errorProc) {
        sReport(doc, aXMLErrorAttribute, at, problem);
        // The count makes each enclosing sXMLNode_Parse return at its next turn.
        ++doc->errors;
      }
      return false;
    }
    last->take(value);
    sRelease(doc, nameToken);
    sRelease(doc, equal);
    sRelease(doc, value);
  }
}

// Skips a processing instruction after its "<?". False when it did not end
// with "?>" (reported).
bool sSkipInstruction(aXML* doc, Position* last) {
  for (;;) {
    aToken* token = sNext(doc);
    if (!token) {
      sReport(doc, aXMLErrorElement, *last, nullptr);
      return false;
    }
    last->take(token);
    bool question = sIsSpecial(token, '?');
    sRelease(doc, token);
    // Everything up to the first "?" is dropped unread. The token after that "?" decides the
    // outcome: ">" ends the instruction well, anything else is an aXMLErrorTagEnd.
    if (!question) continue;
    aToken* close = sNext(doc);
    if (!close) {
      sReport(doc, aXMLErrorElement, *last, nullptr);
      return false;
    }
    last->take(close);
    bool ok = sIsSpecial(close, '>');
    sRelease(doc, close);
    if (!ok) sReport(doc, aXMLErrorTagEnd, *last, nullptr);
    return ok;
  }
}

aErr sXMLNode_Parse(aXML* doc, aXMLNode* node, uint32_t depth);

// One tag after its "<". Returns false when the element's reading ends.
bool sTag(aXML* doc, aXMLNode* node, aToken* open, uint32_t depth, Position* last, aErr* status) {
  bool closing = false;
  Position openAt;
  // Saved now because open may be released before a report needs its place.
  openAt.take(open);
  aToken* token = sNext(doc);
  if (!token) {
    sRelease(doc, open);
    sReport(doc, aXMLErrorElement, *last, nullptr);
    return false;
  }
  if (sIsSpecial(token, '?')) {
    last->take(token);
    sRelease(doc, token);
    sRelease(doc, open);
    // True lets the element go on reading after the instruction, which leaves no node in the tree.
    return sSkipInstruction(doc, last);
  }
  if (sIsSpecial(token, '/')) {
    closing = true;
    last->take(token);
    sRelease(doc, token);
  } else {
    sPushBack(doc, token);
  }
  vqnString name;
  aToken* nameToken = nullptr;
  if (!sXMLNode_ParseName(doc, name, &nameToken, last)) {
    sRelease(doc, open);
    sReport(doc, aXMLErrorElement, openAt, nullptr);
    return false;
  }
  // A closing tag must name the element being read. The root has no name token, so a closing tag
  // at the top level is refused here too.
  if (closing && (!node->nameToken || strcmp(name.c_str(), node->name.c_str()) != 0)) {
    sRelease(doc, nameToken);
    sRelease(doc, open);
    sReport(doc, aXMLErrorElement, openAt, nullptr);
    return false;
  }
  AttributeIndex* attributes = nullptr;
  if (!closing && !sAttributes(doc, &attributes, last)) {
    sRelease(doc, nameToken);
    sRelease(doc, open);
    return false;
  }
  bool empty = false;
  token = sNext(doc);
  // A "/" before ">" marks an element without content; its child node is created but no content is
  // read for it.
  if (sIsSpecial(token, '/')) {
    empty = true;
    last->take(token);
    sRelease(doc, token);
    token = sNext(doc);
  }
  if (!sIsSpecial(token, '>')) {
    if (token) last->take(token);
    sPushBack(doc, token);
    delete attributes;
    sRelease(doc, nameToken);
    sRelease(doc, open);
    sReport(doc, aXMLErrorTagEnd, *last, nullptr);
    return false;
  }
  last->take(token);
  sRelease(doc, token);
  if (closing) {
    sRelease(doc, nameToken);
    sRelease(doc, open);
    *status = aErrNone;
    return false;
  }
  // In "a <b/>c" the space before "<b" is remembered here, and the token "c" later gets its space
  // flag from it.
  node->carriedSpace = (open->flags & aTokenFlagSpaceBefore) != 0;
  sRelease(doc, open);
  // The root reads at depth 0, so elements nest at most aXML_MAX_DEPTH deep. This bounds the
  // recursion of both the parser and sXMLNode_Traverse.
  if (depth >= aXML_MAX_DEPTH) {
    // Deeper documents end the reading instead of the stack.
    delete attributes;
    sRelease(doc, nameToken);
    sReport(doc, aXMLErrorElement, *last, nullptr);
    // Counted even without an error procedure, so all enclosing elements stop as well.
    ++doc->errors;
    return false;
  }
  aXMLNode* child = sXMLNode_Create(doc, name.c_str());
  if (!child) {
    delete attributes;
    sRelease(doc, nameToken);
    *status = aErrMemory;
    return false;
  }
  // From here on the child owns the name token and the attributes.
  child->nameToken = nameToken;
  child->attributes = attributes;
  child->parent = node;
  if (node->lastChild)
    node->lastChild->next = child;
  else
    node->firstChild = child;
  // The child is linked before its content is read, so that a failure further down still leaves it
  // reachable from the root for sDestroy.
  node->lastChild = child;
  if (!empty) {
    // aErrNone from the child lets this element go on; any other code is passed up through all
    // levels.
    aErr result = sXMLNode_Parse(doc, child, depth + 1);
    if (result != aErrNone) {
      *status = result;
      return false;
    }
  }
  return true;
}

// Reads the content of one element (or of the root) up to its closing tag.
aErr sXMLNode_Parse(aXML* doc, aXMLNode* node, uint32_t depth) {
  // The place for a report when the input ends before another token has been read.
  Position last;
  if (node->nameToken)
    last.take(node->nameToken);
  else
    last = Position{0, 0, "XML Data"};
  for (;;) {
    if (doc->errors != 0) return aErrNone;
    aToken* token = nullptr;
    aErr err = aErrNone;
    if (aTokenizer_Next(doc->lib, doc->tokenizer, &token, &err)) {
      // The end of the input is normal for the root, and aXML_Create accepts its aErrEOF as
      // success. Inside a named element the closing tag is missing: that is reported, but returned
      // as aErrNone so that the tree read so far is kept.
      if (err != aErrEOF) return err;
      if (!node->nameToken) return aErrEOF;
      sReport(doc, aXMLErrorElement, last, nullptr);
      return aErrNone;
    }
    last.take(token);
    if (!sIsSpecial(token, '<')) {
      if (!node->data && !(node->data = aTokenList_Create(doc->tokenizer))) {
        sRelease(doc, token);
        return aErrMemory;
      }
      // The first text token loses its space flag, so the data never begins with a space. Later
      // ones gain it when a space stood before the child in between.
      if (!node->data->first)
        token->flags &= ~static_cast<uint32_t>(aTokenFlagSpaceBefore);
      else if (node->carriedSpace)
        token->flags |= aTokenFlagSpaceBefore;
      node->carriedSpace = false;
      // The list takes the token over; it is released with the node's data.
      aTokenList_Add(node->data, token);
      continue;
    }
    // Cleared for every "<"; only sTag sets it again, for an opening tag.
    node->carriedSpace = false;
    aErr status = aErrNone;
    bool more = false;
    try {
      // Exceptions from strings and the attribute index become codes here, so none passes through
      // the recursion or out of the C functions.
      more = sTag(doc, node, token, depth, &last, &status);
    } catch (const vqnException& e) {
      return e.code();
    } catch (const std::bad_alloc&) {
      return aErrMemory;
    }
    if (!more) return status;
  }
}

// Walks a chain of siblings.
aErr sXMLNode_Traverse(aXML* doc, aXMLNode* node) {
  const aXMLCallbacks& cb = doc->callbacks;
  for (; node; node = node->next) {
    bool element = node->nameToken != nullptr;
    aErr status = aErrNone;
    if (element && cb.startProc) status = cb.startProc(node, node->name.c_str(), cb.ref);
    // Children come before the element's own data. <a>x<b/>y</a> gives start a, start b, end b,
    // data x, data y, end a. The root is passed through without callbacks.
    if (node->firstChild) status = sXMLNode_Traverse(doc, node->firstChild);
    if (element && status == aErrNone) {
      if (cb.dataProc && node->data)
        for (const aToken* t = node->data->first; t; t = t->next) cb.dataProc(node, node->name.c_str(), t, cb.ref);
      if (cb.endProc) {
        status = cb.endProc(node, node->parent, node->name.c_str(), cb.ref);
        if (status != aErrNone) return status;
      }
    } else if (status != aErrNone) {
      return status;
    }
  }
  return aErrNone;
}

bool sDocValid(aIOLibRef ref, const aXML* xml) { return sLibValid(ref) && xml && xml->check == aCHECK_XML; }

bool sNodeValid(aIOLibRef ref, const aXMLNode* node) { return node && sDocValid(ref, node->doc); }

void sDestroy(aXML* doc) {
  // The nodes go first: they return their name tokens to the tokenizer and their memory to the
  // pool, both destroyed afterwards.
  sXMLNode_Destroy(doc, doc->root);
  if (doc->tokenizer) aTokenizer_Destroy(doc->lib, doc->tokenizer, nullptr);
  if (doc->nodePool) aMemPool_Destroy(doc->lib, doc->nodePool, nullptr);
  doc->check = 0;
  free(doc);
}

}  // namespace

extern "C" {

int aXML_Create(aIOLibRef ref, aStreamRef stream, aTokenizerErrorProc errorProc, void* errorReference, aXML** pXML,
                aErr* pErr) {
  // A parameter error leaves the stream with the caller. After this check, a failure to allocate
  // the document or the pool destroys the stream.
  if (!sLibValid(ref) || !stream || !pXML) return sResult(aErrParam, pErr);
  *pXML = nullptr;
  aXML* doc = static_cast<aXML*>(calloc(1, sizeof(aXML)));
  if (!doc) {
    aStream_Destroy(ref, stream, nullptr);
    return sResult(aErrMemory, pErr);
  }
  doc->lib = ref;
  doc->errorProc = errorProc;
  doc->errorReference = errorReference;
  doc->check = aCHECK_XML;
  aErr err = aErrNone;
  if (aMemPool_Create(ref, sizeof(aXMLNode), kNodesPerBlock, &doc->nodePool, &err)) {
    aStream_Destroy(ref, stream, nullptr);
    free(doc);
    return sResult(err, pErr);
  }
  if (aTokenizer_Create(ref, stream, "XML Data", aFileAreaUser, errorProc, errorReference, &doc->tokenizer, &err)) {
    sDestroy(doc);
    return sResult(err, pErr);
  }
  doc->root = sXMLNode_Create(doc, "root");
  err = doc->root ? sXMLNode_Parse(doc, doc->root, 0) : aErrMemory;
  // Faults in the text are no failure here: they went to the error procedure, and the caller gets
  // the tree as far as it was read.
  if (err != aErrNone && err != aErrEOF) {
    sDestroy(doc);
    return sResult(err, pErr);
  }
  *pXML = doc;
  return sResult(aErrNone, pErr);
}

int aXML_Destroy(aIOLibRef ref, aXML* xml, aErr* pErr) {
  if (!sDocValid(ref, xml)) return sResult(aErrParam, pErr);
  sDestroy(xml);
  return sResult(aErrNone, pErr);
}

int aXML_GetExpansionWork(aIOLibRef ref, aXML* xml, aTokenizerExpansionWork* pWork, aErr* pErr) {
  if (!sDocValid(ref, xml) || !pWork) return sResult(aErrParam, pErr);
  return aTokenizer_GetExpansionWork(ref, xml->tokenizer, pWork, pErr);
}

int aXML_GetRoot(aIOLibRef ref, aXML* xml, aXMLNode** pRoot, aErr* pErr) {
  if (!sDocValid(ref, xml) || !pRoot) return sResult(aErrParam, pErr);
  *pRoot = xml->root;
  return sResult(aErrNone, pErr);
}

int aXML_Traverse(aIOLibRef ref, aXML* xml, const aXMLCallbacks* callbacks, aErr* pErr) {
  if (!sDocValid(ref, xml) || !callbacks) return sResult(aErrParam, pErr);
  // Copied into the document so that aXMLNode_ReportError can find the error procedure while the
  // walk runs. Clearing it afterwards makes later reports do nothing.
  xml->callbacks = *callbacks;
  aErr status = sXMLNode_Traverse(xml, xml->root);
  memset(&xml->callbacks, 0, sizeof xml->callbacks);
  return sResult(status, pErr);
}

int aXMLNode_FindKey(aIOLibRef ref, aXMLNode* node, const char* path, aXMLDataProc proc, void* procReference,
                     aErr* pErr) {
  if (!sNodeValid(ref, node) || !path || !proc) return sResult(aErrParam, pErr);
  aErr result = aErrNone;
  const char* slash;
  // Each part before a "/" steps down to the first child of that name. For "a/b/c" the node moves
  // to a, then to b, and "c" is left for the loop below. The length is compared too, so "ab" does
  // not match a part "a".
  while ((slash = strchr(path, '/')) != nullptr) {
    size_t n = static_cast<size_t>(slash - path);
    aXMLNode* child = node->firstChild;
    while (child && !(child->name.length() == n && strncmp(child->name.c_str(), path, n) == 0)) child = child->next;
    if (child)
      node = child;
    else
      result = aErrNotFound;
    path = slash + 1;
  }
  if (result != aErrNone) return sResult(result, pErr);
  // The last part matches all children of that name, and each one's tokens go to proc. No match at
  // this level still returns aErrNone, without a call.
  for (aXMLNode* child = node->firstChild; child; child = child->next) {
    if (strcmp(child->name.c_str(), path) != 0 || !child->data) continue;
    for (const aToken* t = child->data->first; t; t = t->next) proc(child, child->name.c_str(), t, procReference);
  }
  return sResult(aErrNone, pErr);
}

// The value returned points into the node's index and stays valid until the document is destroyed.
// A missing attribute gives null and aErrNotFound.
int aXMLNode_GetAttribute(aIOLibRef ref, aXMLNode* node, const char* name, const char** pValue, aErr* pErr) {
  if (!sNodeValid(ref, node) || !name || !pValue) return sResult(aErrParam, pErr);
  *pValue = nullptr;
  if (node->attributes) {
    try {
      // The index is keyed by std::string, so the search may allocate a copy of name; hence the
      // catch.
      auto found = node->attributes->find(name);
      if (found != node->attributes->end()) *pValue = found->second.c_str();
    } catch (const std::bad_alloc&) {
      return sResult(aErrMemory, pErr);
    }
  }
  return sResult(*pValue ? aErrNone : aErrNotFound, pErr);
}

int aXMLNode_ReportError(aIOLibRef ref, aXMLNode* node, const char* message, aErr* pErr) {
  // The root is refused because it has no name token to take a position from.
  if (!sNodeValid(ref, node) || !message || !node->nameToken) return sResult(aErrParam, pErr);
  const aXMLCallbacks& cb = node->doc->callbacks;
  if (!cb.errorProc) return sResult(aErrNone, pErr);
  aTokenInfo info;
  aToken_GetInfo(ref, node->nameToken, &info, nullptr);
  try {
    vqnString text;
    text.format("ERROR in file %s on line %d, column %d: %s", info.fileName, static_cast<int>(info.line),
                static_cast<int>(info.column), message);
    return sResult(cb.errorProc(text.c_str(), cb.ref), pErr);
  } catch (const vqnException& e) {
    return sResult(e.code(), pErr);
  }
}

}  // extern "C"
