// Tokens of the tokenizer's pool, their copies, token lists and the parse
// frames of the sources.

#include <stdlib.h>
#include <string.h>

#include "aTokenizerInternal.h"

// Manages the memory behind tokens, token lists and parse frames. Tokens come from the tokenizer's
// pool and are counted in heldTokens, while strings and documentation may carry heap buffers of
// their own; tokens with such buffers stand in the owners set, so that what is still held can be
// freed when the tokenizer ends. A list links its tokens through next, which lets a token be in
// one list at a time, and adding a token hands it over to the list. A failed allocation of a
// token, list or buffer copy is noted in the tokenizer's failure as well as returned as null.
aToken* sNewToken(aTokenizer* tk) {
  void* memory = nullptr;
  if (aMemPool_Alloc(tk->lib, tk->tokenPool, &memory, nullptr)) {
    tk->failure = aErrMemory;
    return nullptr;
  }
  memset(memory, 0, sizeof(aToken));
  if (++tk->heldTokens > tk->work.peakTokens) tk->work.peakTokens = tk->heldTokens;
  return static_cast<aToken*>(memory);
}

void sFreeToken(aTokenizer* tk, aToken* token) {
  aMemPool_Free(tk->lib, tk->tokenPool, token, nullptr);
  --tk->heldTokens;
}

void sRegisterOwner(aTokenizer* tk, aToken* token) {
  try {
    tk->owners->insert(token);
  } catch (...) {
    tk->failure = aErrMemory;
  }
}

// Frees the buffers but not the token. The pointer is cleared and the token leaves the owners set,
// so a second call does nothing.
void sFreeTokenPointers(aTokenizer* tk, aToken* token) {
  uint8_t kind = token->kind & ~kTokenTakesArguments;
  if (kind == aTokenString && token->v.string.buffer) {
    aStream_Destroy(tk->lib, token->v.string.buffer, nullptr);
    token->v.string.buffer = nullptr;
    token->v.string.text = "";
    tk->owners->erase(token);
  } else if (kind == aTokenDocumentation && token->v.documentation) {
    if (token->v.documentation->text) aStream_Destroy(tk->lib, token->v.documentation->text, nullptr);
    free(token->v.documentation);
    token->v.documentation = nullptr;
    tk->owners->erase(token);
  }
}

void sReleaseToken(aTokenizer* tk, aToken* token) {
  if (!token) return;
  sFreeTokenPointers(tk, token);
  sFreeToken(tk, token);
}

namespace {

// A new stream buffer holding a copy of what another holds.
aStreamRef sDuplicateBuffer(aIOLibRef lib, aStreamRef source) {
  size_t count = 0;
  const void* data = nullptr;
  aStreamRef copy = nullptr;
  if (aStreamBuffer_Get(lib, source, &count, &data, nullptr)) return nullptr;
  if (aStreamBuffer_Create(lib, 48, &copy, nullptr)) return nullptr;
  if (count > 0 && aStream_Write(lib, copy, data, count, nullptr)) {
    aStream_Destroy(lib, copy, nullptr);
    return nullptr;
  }
  return copy;
}

}  // namespace

aToken* sCopyToken(aTokenizer* tk, const aToken* token) {
  aToken* copy = sNewToken(tk);
  if (!copy) return nullptr;
  *copy = *token;
  // The struct copy also took over next and the source's pointers. The link is cut here, and each
  // pointer below is replaced by one to the copy's own data.
  copy->next = nullptr;
  uint8_t kind = token->kind & ~kTokenTakesArguments;
  if (kind == aTokenString) {
    if (token->v.string.buffer) {
      copy->v.string.buffer = sDuplicateBuffer(tk->lib, token->v.string.buffer);
      const void* data = nullptr;
      if (!copy->v.string.buffer ||
          aStreamBuffer_Get(tk->lib, copy->v.string.buffer, nullptr, &data, nullptr)) {
        if (copy->v.string.buffer) aStream_Destroy(tk->lib, copy->v.string.buffer, nullptr);
        sFreeToken(tk, copy);
        tk->failure = aErrMemory;
        return nullptr;
      }
      copy->v.string.text = static_cast<const char*>(data);
      sRegisterOwner(tk, copy);
    } else {
      // The copied pointer still leads into the source token, which may be freed first.
      copy->v.string.text = copy->v.string.inlineText;
    }
  } else if (kind == aTokenDocumentation && token->v.documentation) {
    aTokenDocRecord* doc = static_cast<aTokenDocRecord*>(malloc(sizeof(aTokenDocRecord)));
    if (doc) {
      memcpy(doc->word, token->v.documentation->word, sizeof doc->word);
      doc->text = token->v.documentation->text ? sDuplicateBuffer(tk->lib, token->v.documentation->text) : nullptr;
    }
    if (!doc || (token->v.documentation->text && !doc->text)) {
      free(doc);
      // Only the token goes back to the pool: its documentation pointer is still the source's, and
      // sReleaseToken would free that record.
      sFreeToken(tk, copy);
      tk->failure = aErrMemory;
      return nullptr;
    }
    copy->v.documentation = doc;
    sRegisterOwner(tk, copy);
  }
  return copy;
}

aTokenList* aTokenList_Create(aTokenizer* tk) {
  aTokenList* list = static_cast<aTokenList*>(calloc(1, sizeof(aTokenList)));
  if (!list) {
    tk->failure = aErrMemory;
    return nullptr;
  }
  list->lib = tk->lib;
  list->tokenizer = tk;
  return list;
}

void aTokenList_Add(aTokenList* list, aToken* token) {
  token->next = nullptr;
  if (list->last)
    list->last->next = token;
  else
    list->first = token;
  list->last = token;
}

void aTokenList_AddFront(aTokenList* list, aToken* token) {
  token->next = list->first;
  list->first = token;
  if (!list->last) list->last = token;
}

aToken* aTokenList_TakeFirst(aTokenList* list) {
  aToken* token = list->first;
  if (!token) return nullptr;
  list->first = token->next;
  if (!list->first) list->last = nullptr;
  token->next = nullptr;
  return token;
}

aToken* aTokenList_AddCopy(aTokenList* list, const aToken* token, uint32_t line, uint32_t column) {
  aToken* copy = sCopyToken(list->tokenizer, token);
  if (!copy) return nullptr;
  copy->line = line;
  copy->column = column;
  aTokenList_Add(list, copy);
  return copy;
}

// The source must be another list, since copies added to the list being walked would keep the walk
// going.
void aTokenList_AddListCopy(aTokenList* list, const aTokenList* source, uint32_t line, uint32_t column) {
  for (const aToken* token = source->first; token; token = token->next)
    if (!aTokenList_AddCopy(list, token, line, column)) return;
}

void aTokenList_Empty(aTokenList* list) {
  while (aToken* token = aTokenList_TakeFirst(list)) sReleaseToken(list->tokenizer, token);
}

// Frees the whole chain linked through further, such as the arguments of one macro use; null is
// accepted.
void aTokenList_Destroy(aTokenList* list) {
  while (list) {
    aTokenList* further = list->further;
    aTokenList_Empty(list);
    free(list);
    list = further;
  }
}

// Moves the tokens without copying: [a, b] put before [c] gives [a, b, c] and leaves source empty
// but still to be destroyed.
void aTokenList_Prepend(aTokenList* target, aTokenList* source) {
  if (!source->first) return;
  source->last->next = target->first;
  if (!target->first) target->last = source->last;
  target->first = source->first;
  source->first = source->last = nullptr;
}

// A created frame owns the stream. On null the stream stays with the caller.
aParseFrame* aParseFrame_Create(const char* name, aFileArea area, aStreamRef stream) {
  aParseFrame* frame = static_cast<aParseFrame*>(calloc(1, sizeof(aParseFrame)));
  if (!frame) return nullptr;
  frame->one = 1;
  strlcpy(frame->name, name, sizeof frame->name);
  frame->area = area;
  frame->stream = stream;
  frame->pending = -1;
  return frame;
}

void aParseFrame_AddChild(aParseFrame* parent, aParseFrame* child) {
  child->parent = parent;
  aParseFrame** place = &parent->firstChild;
  while (*place) place = &(*place)->nextSibling;
  *place = child;
}

void aParseFrame_Destroy(aIOLibRef lib, aParseFrame* frame) {
  // Iterative: a frame, its children and its later siblings.
  while (frame) {
    if (frame->firstChild) {
      aParseFrame* child = frame->firstChild;
      frame->firstChild = nullptr;
      // Hang the children in front of the later siblings.
      aParseFrame* last = child;
      while (last->nextSibling) last = last->nextSibling;
      // Flattening the tree this way needs no recursion. A frame with children A and B and a later
      // sibling S becomes the chain A, B, S before it is freed.
      last->nextSibling = frame->nextSibling;
      frame->nextSibling = child;
    }
    aParseFrame* next = frame->nextSibling;
    if (frame->stream) aStream_Destroy(lib, frame->stream, nullptr);
    free(frame);
    frame = next;
  }
}
