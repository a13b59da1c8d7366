// The tokenizer's interface and its preprocessor: directives, conditional
// sections, macro definitions and expansion, file inclusion.

#include <stdlib.h>
#include <string.h>

#include <map>
#include <new>
#include <string>
#include <vector>

#include "aStreamInternal.h"
#include "aSymbolTableInternal.h"
#include "aTokenizerInternal.h"

namespace {

// Turns source text into tokens with macros expanded, one line at a time. aTokenizer_Next hands
// out the pending list and, once that is empty, reads a line and runs sProcessLine, which sends
// directives to their handlers and other tokens through sExpand. What a macro stands for goes into
// the rescan list and is looked at again before the rest of the line. An inclusion makes a child
// parse frame current, and open conditionals form a stack whose skipping entries are counted in
// skipDepth. Work stops in two ways: failure holds an error to return, and expansionRefused drops
// a line that costs too much.
constexpr size_t kTokensPerBlock = 256;
constexpr size_t kConditionalsPerBlock = 8;

uint32_t sDepthOf(const aToken* token) { return token->flags >> kDepthShift; }

// The symbol table calls this when it lets go of a macro. One with an empty body is stored as
// null, which the table passes over without a call.
aErr tokenListSymDeleteProc(void* value, void*) {
  aTokenList_Destroy(static_cast<aTokenList*>(value));
  return aErrNone;
}

// A null result may also be a macro with an empty body, so callers must look at *found to tell it
// from an unknown name.
aTokenList* sFindMacro(aTokenizer* tk, const char* name, bool* found) {
  void* value = nullptr;
  ++tk->work.lookups;
  *found = aSymbolTable_Find(tk->lib, tk->macros, name, &value, nullptr) == 0;
  return static_cast<aTokenList*>(value);
}

// Enters a macro (the table's result); its lookup counts as one.
int sInsertMacro(aTokenizer* tk, const char* name, aTokenList* body, aErr* pErr) {
  ++tk->work.lookups;
  // When the table refuses the entry it keeps nothing, and body still belongs to the caller.
  return aSymbolTable_Insert(tk->lib, tk->macros, name, body, tokenListSymDeleteProc, tk, pErr);
}

void sEmit(aTokenizer* tk, aTokenList* out, aToken* token) {
  if (token->kind == aTokenDirective)
    sReleaseToken(tk, token);
  else
    aTokenList_Add(out, token);
}

// The next token of an expansion's input: the queue first, then (with
// fromLine) the rest of the current line.
aToken* sInputNext(aTokenizer* tk, aTokenList* queue, bool fromLine) {
  // The queue stands before the unread rest of the line, so taking it first keeps the order.
  // Without fromLine the input ends with the queue: a macro use inside an argument cannot read
  // beyond that argument.
  if (aToken* token = aTokenList_TakeFirst(queue)) return token;
  while (fromLine) {
    aToken* token = sGetToken(tk);
    if (!token || token->kind != aTokenDirective) return token;
    sReleaseToken(tk, token);
  }
  return nullptr;
}

void sExpand(aTokenizer* tk, aToken* use, aTokenList* queue, bool fromLine, aTokenList* out);

// Reads the arguments of a macro use after its "(": each expanded into a
// list of its own, chained in order. Null (reported) when they fail.
aTokenList* sArguments(aTokenizer* tk, aTokenList* queue, bool fromLine, size_t* count) {
  // The arguments are collected first and expanded afterwards, so a comma that comes out of an
  // argument's own expansion does not split it.
  aTokenList* raw = aTokenList_Create(tk);
  if (!raw) return nullptr;
  aTokenList* current = raw;
  *count = 1;
  int depth = 1;
  for (;;) {
    aToken* token = sInputNext(tk, queue, fromLine);
    if (!token) {
      sReport(tk, aTokenizerErrorMacro, tk->current->line, static_cast<uint32_t>(tk->readPosition), nullptr);
      aTokenList_Destroy(raw);
      return nullptr;
    }
    if (sIsSpecial(token, ';')) {
      sReleaseToken(tk, token);
      sReport(tk, aTokenizerErrorSemicolon, tk->current->line, static_cast<uint32_t>(tk->readPosition), nullptr);
      aTokenList_Destroy(raw);
      return nullptr;
    }
    if (sIsSpecial(token, '(')) ++depth;
    // Only the ")" that brings depth to zero ends the use. In F(a, (b, c)) the inner parentheses
    // take depth to 2 and back to 1, so the comma between b and c is kept and there are two
    // arguments. F() gives one empty argument.
    if (sIsSpecial(token, ')') && --depth == 0) {
      sReleaseToken(tk, token);
      break;
    }
    if (sIsSpecial(token, ',') && depth == 1) {
      sReleaseToken(tk, token);
      aTokenList* next = aTokenList_Create(tk);
      if (!next) {
        aTokenList_Destroy(raw);
        return nullptr;
      }
      current->further = next;
      current = next;
      ++*count;
      continue;
    }
    aTokenList_Add(current, token);
  }
  // Expand each argument on its own.
  aTokenList* expanded = nullptr;
  // Appending at the tail keeps the lists in argument order, which sExpand needs to match them to
  // parameter numbers.
  aTokenList** tail = &expanded;
  // Bounds the recursion between sExpand and this function: at kMaxExpansionDepth sExpand passes
  // names on unexpanded.
  ++tk->argumentNesting;
  for (aTokenList* argument = raw; argument; argument = argument->further) {
    // The argument serves as the queue too. sExpand puts macro bodies back in front of it, so the
    // loop below runs until their tokens are dealt with as well.
    aTokenList* list = aTokenList_Create(tk);
    if (!list) break;
    *tail = list;
    tail = &list->further;
    while (aToken* token = aTokenList_TakeFirst(argument)) sExpand(tk, token, argument, false, list);
  }
  --tk->argumentNesting;
  aTokenList_Destroy(raw);
  // Either state can leave the chain short or partly filled, so it is dropped whole.
  if (tk->failure != aErrNone || tk->expansionRefused) {
    aTokenList_Destroy(expanded);
    return nullptr;
  }
  return expanded;
}

// The bytes of text a copy of token carries beside the token itself.
size_t sTextBytes(aTokenizer* tk, const aToken* token) {
  uint8_t kind = token->kind & ~kTokenTakesArguments;
  aStreamRef buffer = nullptr;
  if (kind == aTokenString) {
    if (!token->v.string.buffer) return strlen(token->v.string.text);
    buffer = token->v.string.buffer;
  } else if (kind == aTokenDocumentation && token->v.documentation) {
    buffer = token->v.documentation->text;
  }
  size_t count = 0;
  if (buffer) aStreamBuffer_Get(tk->lib, buffer, &count, nullptr, nullptr);
  return count;
}

// Counts one copy of token made by an expansion (null: a step that copies
// nothing). The tokens that all expansions of a line make together, at every
// nesting level, are bounded, and so is the input's work by its size (see
// sWithinBudget): the copy that would pass a bound refuses the line instead
// (reported once at the use), and past the input's bound the rest of the
// input too.
bool sMayCopy(aTokenizer* tk, const aToken* use, const aToken* token) {
  if (tk->expansionRefused) return false;
  size_t bytes = token ? sTextBytes(tk, token) : 0;
  // Asks about the state after the copy, so that a refused copy has not been made or charged yet.
  bool inputFull = !sWithinBudget(tk, 1, bytes, token ? 1 : 0);
  // expansionCount starts again at zero with each line read, while the input's totals keep
  // growing. If both bounds are reached, the input's decides and sRefuse ends the whole input.
  if (tk->expansionCount >= kMaxExpansionTokens || inputFull) {
    sRefuse(tk, use->line, use->column, inputFull);
    return false;
  }
  ++tk->expansionCount;
  ++tk->work.tokens;
  tk->work.bytes += bytes;
  return true;
}

// Expands one token into out. The body of a macro goes back in front of
// the queue, so that it is looked at again (and macros in it expanded, their
// arguments read from what follows).
void sExpand(aTokenizer* tk, aToken* use, aTokenList* queue, bool fromLine, aTokenList* out) {
  // This function owns use: each way out either hands it to out or releases it.
  if (tk->expansionRefused) {
    sReleaseToken(tk, use);
    return;
  }
  bool found = false;
  // The depth check ends loops over several macros. With A defined as B and B as A, the copies
  // alternate with depth 1, 2, 3 and so on, until one reaches kMaxExpansionDepth and is emitted as
  // it stands.
  if (use->kind != aTokenIdentifier || (use->flags & kFlagNoExpand) || sDepthOf(use) >= kMaxExpansionDepth ||
      tk->argumentNesting >= kMaxExpansionDepth) {
    sEmit(tk, out, use);
    return;
  }
  aTokenList* body = sFindMacro(tk, use->v.identifier, &found);
  if (!found) {
    sEmit(tk, out, use);
    return;
  }
  if (!body || !body->first) {
    sReleaseToken(tk, use);
    return;
  }
  aTokenList* arguments = nullptr;
  size_t count = 0;
  // A macro is stored as nothing but its token list, so the mark that it takes arguments sits on
  // the kind of the first body token.
  if (body->first->kind & kTokenTakesArguments) {
    aToken* open = sInputNext(tk, queue, fromLine);
    if (!sIsSpecial(open, '(')) {
      sReport(tk, aTokenizerErrorMacro, tk->current->line, static_cast<uint32_t>(tk->readPosition), nullptr);
      sReleaseToken(tk, open);
    } else {
      sReleaseToken(tk, open);
      arguments = sArguments(tk, queue, fromLine, &count);
      if (!arguments) count = 0;
    }
  }
  // Arguments are expanded while they are read, so the line may have been refused just now.
  if (tk->expansionRefused) {
    sReleaseToken(tk, use);
    aTokenList_Destroy(arguments);
    return;
  }
  // The result is built apart from the queue, so a refusal halfway can discard it without a trace
  // in the input.
  aTokenList* substitution = aTokenList_Create(tk);
  if (!substitution) {
    sReleaseToken(tk, use);
    aTokenList_Destroy(arguments);
    return;
  }
  std::vector<const aTokenList*> argumentAt;
  try {
    for (const aTokenList* a = arguments; a; a = a->further) argumentAt.push_back(a);
  } catch (const std::bad_alloc&) {
    tk->failure = aErrMemory;
  }
  uint32_t depth = sDepthOf(use) + 1;
  bool first = true;
  for (const aToken* token = body->first; token && tk->failure == aErrNone; token = token->next) {
    if ((token->kind & ~kTokenTakesArguments) == kTokenParameter) {
      // Parameter tokens carry the index sDefine gave them, counted from zero. With two arguments,
      // index 2 is out of range and ends the substitution with a report; surplus arguments are
      // ignored.
      size_t n = static_cast<uint32_t>(token->v.integer);
      if (n >= argumentAt.size()) {
        sReport(tk, aTokenizerErrorMacro, use->line, use->column, nullptr);
        break;
      }
      const aTokenList* argument = argumentAt[n];
      // An empty argument still costs a step.
      if (!argument->first && !sMayCopy(tk, use, nullptr)) break;
      for (const aToken* a = argument->first; a && sMayCopy(tk, use, a); a = a->next) {
        aToken* copy = aTokenList_AddCopy(substitution, a, use->line, use->column);
        if (!copy) break;
        // sArguments has already expanded these tokens; without the flag they would be expanded a
        // second time when the queue is read again.
        copy->flags |= kFlagNoExpand;
      }
    } else {
      if (!sMayCopy(tk, use, token)) break;
      aToken* copy = aTokenList_AddCopy(substitution, token, use->line, use->column);
      if (!copy) break;
      // The mark belongs to the stored body. Left on the copy, it would keep kind from equalling
      // aTokenIdentifier, and a macro name at the start of a body would not be expanded.
      copy->kind = static_cast<uint8_t>(copy->kind & ~kTokenTakesArguments);
      // The use's white space for the first copy; each keeps its own spelling.
      copy->flags = (token->flags & (aTokenFlagNoFraction | aTokenFlagHex)) |
                    (first ? use->flags & aTokenFlagSpaceBefore : 0) | (depth << kDepthShift);
      // A macro does not expand its own name again: with N defined as N + 1, a use gives N + 1 and
      // stops there.
      if (copy->kind == aTokenIdentifier && strcmp(copy->v.identifier, use->v.identifier) == 0)
        copy->flags |= kFlagNoExpand;
    }
    // A leading parameter uses this up too; its copies keep the white space flag of the argument.
    first = false;
  }
  sReleaseToken(tk, use);
  aTokenList_Destroy(arguments);
  // Prepending empties the substitution, so the destroy below frees just the list. After a refusal
  // it releases the copied tokens as well.
  if (!tk->expansionRefused) aTokenList_Prepend(queue, substitution);
  aTokenList_Destroy(substitution);
}

void sDefine(aTokenizer* tk) {
  aToken* name = sGetToken(tk);
  if (!name || name->kind != aTokenIdentifier) {
    sReleaseToken(tk, name);
    sDropLine(tk);
    return;
  }
  // Parameter names to their index, the first of a name kept.
  std::map<std::string, int32_t, CountingLess> parameters(CountingLess{&tk->work.comparisons});
  // The position advances for a repeated name too. For (a, b, a) the map holds a as 0 and b as 1,
  // and the third argument is read but not used.
  int32_t position = 0;
  // The "(" must follow the name directly, which is why the raw character is looked at and not the
  // next token. "#define A(x)" takes an argument, while "#define A (x)" has the body (x).
  bool takesArguments = tk->readPosition < tk->lineLength && tk->line[tk->readPosition] == '(';
  if (takesArguments) {
    ++tk->readPosition;
    bool afterName = false;
    for (;;) {
      aToken* p = sGetToken(tk);
      bool bad = false;
      if (!p) {
        bad = true;
      } else if (sIsSpecial(p, ')')) {
        sReleaseToken(tk, p);
        break;
      } else if (p->kind == aTokenIdentifier) {
        ++tk->work.lookups;
        parameters.emplace(p->v.identifier, position++);
        afterName = true;
      } else if (sIsSpecial(p, ',') && afterName) {
        afterName = false;
      } else {
        sReport(tk, aTokenizerErrorMacro, p->line, p->column, nullptr);
        bad = true;
      }
      sReleaseToken(tk, p);
      if (bad) {
        sReport(tk, aTokenizerErrorMacro, name->line, name->column, name->v.identifier);
        sDropLine(tk);
        // The name is entered with an empty body, so that later uses vanish instead of passing
        // through as an unknown identifier. An earlier definition stays in force.
        sInsertMacro(tk, name->v.identifier, nullptr, nullptr);
        sReleaseToken(tk, name);
        return;
      }
    }
  }
  aTokenList* body = aTokenList_Create(tk);
  if (!body) {
    sReleaseToken(tk, name);
    return;
  }
  while (aToken* token = sGetToken(tk)) {
    if (token->kind == aTokenDirective) {
      sReleaseToken(tk, token);
      continue;
    }
    if (token->kind == aTokenIdentifier && !parameters.empty()) {
      ++tk->work.lookups;
      auto parameter = parameters.find(token->v.identifier);
      if (parameter != parameters.end()) {
        // The identifier is wiped before the index is stored, so no bytes of the name stay behind
        // in the value.
        memset(&token->v, 0, sizeof token->v);
        token->kind = kTokenParameter;
        token->v.integer = parameter->second;
      }
    }
    aTokenList_Add(body, token);
  }
  if (body->first) {
    // White space before the body only separates it from the name. At a use, the first copy takes
    // the flag from the use instead.
    body->first->flags &= ~static_cast<uint32_t>(aTokenFlagSpaceBefore);
    if (takesArguments) body->first->kind |= kTokenTakesArguments;
  } else {
    aTokenList_Destroy(body);
    body = nullptr;
  }
  aErr err = aErrNone;
  if (sInsertMacro(tk, name->v.identifier, body, &err)) {
    // For a duplicate the earlier definition stays, and the new body is destroyed below.
    if (err == aErrDuplicate)
      sReport(tk, aTokenizerErrorRedefined, name->line, name->column, name->v.identifier);
    else
      tk->failure = aErrMemory;
    aTokenList_Destroy(body);
  }
  sReleaseToken(tk, name);
}

// The root source has depth 0, a file it includes 1.
uint32_t sIncludeDepth(const aParseFrame* frame) {
  uint32_t depth = 0;
  for (; frame->parent; frame = frame->parent) ++depth;
  return depth;
}

// True when path, a name in area, stays inside the folder the area reads
// from: no ".." climbs above it. A name that is a whole path stays inside
// the folder of the root source, the start of every such name.
bool sStaysInside(const aTokenizer* tk, const std::string& path, aFileArea area) {
  size_t from = 0;
  if (area == aFileAreaPath) {
    const char* root = tk->root->name;
    const char* slash = strrchr(root, '/');
    from = slash ? static_cast<size_t>(slash - root + 1) : 0;
    // A whole path must begin with the root source's folder, compared as text. If the root's name
    // has no slash, the folder part is empty and a path starting with "/" is refused.
    if (path.compare(0, from, root, from) != 0) return false;
    if (from == 0 && !path.empty() && path[0] == '/') return false;
  }
  // Counts the folders below the start. "a/../b" goes 1, 0, 1 and is accepted; "a/../../b" goes 1,
  // 0, -1 and is refused at the second "..", even though it names a file further on. Empty parts
  // and "." count nothing.
  long depth = 0;
  while (from < path.size()) {
    size_t end = path.find('/', from);
    if (end == std::string::npos) end = path.size();
    size_t length = end - from;
    if (length == 2 && path[from] == '.' && path[from + 1] == '.') {
      if (--depth < 0) return false;
    } else if (length > 0 && !(length == 1 && path[from] == '.')) {
      ++depth;
    }
    from = end + 1;
  }
  return true;
}

// Opens an included file: a regular file inside its area's folder, never a
// device or a pipe. Inside by its name and where it really is: a link on
// the way (a folder's or the file's own) may not lead out of the folder.
bool sOpenInclude(aTokenizer* tk, const std::string& path, aFileArea area, aStreamRef* stream,
                  aFileIdentity* identity) {
  if (!sStaysInside(tk, path, area)) return false;
  std::string folder;
  if (area == aFileAreaPath) {
    const char* root = tk->root->name;
    const char* slash = strrchr(root, '/');
    folder = slash ? std::string(root, static_cast<size_t>(slash - root + 1)) : ".";
  }
  return sStream_CreateRegularFileInput(tk->lib, path.c_str(), area, folder.c_str(), stream, identity, nullptr) == 0;
}

void sInclude(aTokenizer* tk) {
  aToken* name = sGetToken(tk);
  std::string path;
  bool angle = false;
  if (name && name->kind == aTokenString) {
    // A quoted name is relative to the folder of the including source: from "lib/a.r", the name
    // "b.h" becomes "lib/b.h". The joined path becomes the new frame's name, so deeper includes
    // build on it in turn.
    const char* source = tk->current->name;
    const char* slash = strrchr(source, '/');
    if (slash) path.assign(source, static_cast<size_t>(slash - source + 1));
    path += name->v.string.text;
  } else if (sIsSpecial(name, '<')) {
    // The angle form is put together from tokens, so just identifiers and dots can make up the
    // name; another token, or the line's end, drops the directive.
    angle = true;
    for (;;) {
      aToken* part = sGetToken(tk);
      bool good = part && (part->kind == aTokenIdentifier || sIsSpecial(part, '.') || sIsSpecial(part, '>'));
      bool end = sIsSpecial(part, '>');
      if (good && !end) path += part->kind == aTokenIdentifier ? part->v.identifier : ".";
      sReleaseToken(tk, part);
      if (!good || path.size() > 126) {
        sReleaseToken(tk, name);
        sDropLine(tk);
        return;
      }
      if (end) break;
    }
  } else {
    sReleaseToken(tk, name);
    sDropLine(tk);
    return;
  }
  sDropLine(tk);
  // The same limit of 126 characters that aTokenizer_Create sets for the name of the root source.
  if (path.size() >= 127) {
    sReport(tk, aTokenizerErrorPathLength, name->line, name->column, path.c_str());
    sReleaseToken(tk, name);
    return;
  }
  // Quoted names stay in the area of the including source. Angle names try the system area first
  // and the include area after it.
  aFileArea area = angle ? static_cast<aFileArea>(aFileAreaSystem) : tk->current->area;
  // Every include is work, opened or not: past the budget the input ends.
  if (!sWithinBudget(tk, kIncludeWork, 0, 0)) {
    sRefuse(tk, name->line, name->column, true);
    sReleaseToken(tk, name);
    return;
  }
  // Counted before the attempt to open, so that failing includes use up the budget as well.
  ++tk->work.includes;
  aStreamRef stream = nullptr;
  aFileIdentity identity{};
  // A file that includes itself ends here instead of nesting without end.
  bool nests = sIncludeDepth(tk->current) < kMaxIncludeDepth;
  bool opened = nests && sOpenInclude(tk, path, area, &stream, &identity);
  if (!opened && angle && nests) {
    area = aFileAreaInclude;
    opened = sOpenInclude(tk, path, area, &stream, &identity);
  }
  if (!opened) {
    sReport(tk, aTokenizerErrorInclude, name->line, name->column, path.c_str());
    sReleaseToken(tk, name);
    return;
  }
  bool repeated = false;
  try {
    // The file is known by device and inode, so it is recognised under another path too. A
    // repeated file is still read, but its frame is marked.
    repeated = !tk->includedFiles->emplace(identity.device, identity.inode).second;
  } catch (const std::bad_alloc&) {
    aStream_Destroy(tk->lib, stream, nullptr);
    sReleaseToken(tk, name);
    tk->failure = aErrMemory;
    return;
  }
  sReleaseToken(tk, name);
  // From here the frame owns the stream; until now each failing way out had to destroy it.
  aParseFrame* frame = aParseFrame_Create(path.c_str(), area, stream);
  if (!frame) {
    aStream_Destroy(tk->lib, stream, nullptr);
    tk->failure = aErrMemory;
    return;
  }
  frame->repeated = repeated;
  aParseFrame_AddChild(tk->current, frame);
  ++tk->current->line;
  // The new frame becomes current, and its parent link leads back to the including source.
  tk->current = frame;
}

void sConditional(aTokenizer* tk, bool ifdef) {
  aToken* name = sGetToken(tk);
  if (!name || name->kind != aTokenIdentifier) {
    sReleaseToken(tk, name);
    sDropLine(tk);
    return;
  }
  void* memory = nullptr;
  if (aMemPool_Alloc(tk->lib, tk->conditionalPool, &memory, nullptr)) {
    tk->failure = aErrMemory;
    sReleaseToken(tk, name);
    return;
  }
  aConditional* entry = static_cast<aConditional*>(memory);
  bool defined = false;
  sFindMacro(tk, name->v.identifier, &defined);
  strlcpy(entry->name, name->v.identifier, sizeof entry->name);
  // The decision is taken once and kept in the entry, so a macro defined inside the section does
  // not change it.
  entry->skip = ifdef ? !defined : defined;
  entry->below = tk->conditionals;
  tk->conditionals = entry;
  // Counts the skipping levels, not all levels. If an undefined ifdef encloses a defined one, the
  // depth stays 1, and the inner endif leaves it at 1 because its own entry does not skip.
  if (entry->skip) ++tk->skipDepth;
  sReleaseToken(tk, name);
}

void sEndif(aTokenizer* tk) {
  aConditional* entry = tk->conditionals;
  if (!entry) {
    sDropLine(tk);
    return;
  }
  tk->conditionals = entry->below;
  if (entry->skip) --tk->skipDepth;
  aMemPool_Free(tk->lib, tk->conditionalPool, entry, nullptr);
}

void sHandleDirective(aTokenizer* tk, aToken* directive) {
  // Points into the directive token, which therefore must be released last.
  const char* name = directive->v.identifier;
  bool skipping = tk->skipDepth > 0;
  if (strcmp(name, "define") == 0) {
    if (skipping)
      sDropLine(tk);
    else
      sDefine(tk);
  } else if (strcmp(name, "include") == 0) {
    if (skipping)
      sDropLine(tk);
    else
      sInclude(tk);
  } else if (strcmp(name, "ifdef") == 0 || strcmp(name, "ifndef") == 0) {
    // The third letter tells the two apart: 'd' in "ifdef", 'n' in "ifndef". Conditionals are
    // handled in skipped sections too, so that each endif meets its own entry.
    sConditional(tk, name[2] == 'd');
  } else if (strcmp(name, "endif") == 0) {
    sEndif(tk);
  } else if (strcmp(name, "pragma") == 0) {
    sDropLine(tk);
  } else {
    sReport(tk, aTokenizerErrorDirective, tk->current->line, 2, name);
    sDropLine(tk);
  }
  sReleaseToken(tk, directive);
}

void sDestroy(aTokenizer* tk) {
  // The macros and lists go first: releasing their tokens needs the pool and the owners set, which
  // are deleted further down.
  if (tk->macros) aSymbolTable_Destroy(tk->lib, tk->macros, nullptr);
  if (tk->pending) aTokenList_Destroy(tk->pending);
  if (tk->rescan) aTokenList_Destroy(tk->rescan);
  delete tk->includedFiles;
  // sFreeTokenPointers takes the token out of the set, which is what lets the loop end. The tokens
  // themselves go with the pool.
  if (tk->owners) {
    // Buffers of tokens the caller still holds.
    while (!tk->owners->empty()) sFreeTokenPointers(tk, *tk->owners->begin());
    delete tk->owners;
  }
  aParseFrame_Destroy(tk->lib, tk->root);
  if (tk->conditionalPool) aMemPool_Destroy(tk->lib, tk->conditionalPool, nullptr);
  if (tk->tokenPool) aMemPool_Destroy(tk->lib, tk->tokenPool, nullptr);
  free(tk->line);
  free(tk);
}

// Also requires the library the tokenizer was made with, since its pools, streams and table belong
// to that one.
bool sValid(aIOLibRef ref, aTokenizerRef tk) { return sLibValid(ref) && tk && tk->lib == ref; }

}  // namespace

bool sWithinBudget(const aTokenizer* tk, uint64_t tokens, uint64_t bytes, uint64_t held) {
  // Asks without charging anything: callers pass the cost to come, or zeros to test what is
  // already spent. The bounds grow with the source bytes, so a longer input may do more work and
  // hold more tokens.
  const aTokenizerExpansionWork& w = tk->work;
  uint64_t growth = kExpansionPerSourceByte * w.sourceBytes;
  return w.tokens + kIncludeWork * w.includes + tokens <= kInputExpansionTokens + growth &&
         w.bytes + w.repeatedBytes + bytes <= kInputExpansionBytes + growth &&
         tk->heldTokens + held <= kInputHeldTokens + kHeldPerSourceByte * w.sourceBytes;
}

void sRefuse(aTokenizer* tk, uint32_t line, uint32_t column, bool input) {
  // Just the first refusal of a line is reported, and it alone decides whether the input ends too.
  if (tk->expansionRefused) return;
  sReport(tk, aTokenizerErrorMacro, line, column, nullptr);
  tk->expansionRefused = true;
  tk->inputRefused = input;
}

void sProcessLine(aTokenizer* tk) {
  while (tk->failure == aErrNone) {
    if (tk->expansionRefused) {
      // Nothing of a refused line is handed out, nor anything after it
      // when the input is refused.
      aTokenList_Empty(tk->rescan);
      aTokenList_Empty(tk->pending);
      sDropLine(tk);
      if (tk->inputRefused) tk->endOfInput = true;
      return;
    }
    // Tokens of an expansion come before the next one of the line. With A defined as B C, the line
    // "A D" is worked through as B, C, D.
    if (aToken* token = aTokenList_TakeFirst(tk->rescan)) {
      sExpand(tk, token, tk->rescan, true, tk->pending);
      continue;
    }
    aToken* token = sGetToken(tk);
    if (!token) return;
    if (token->kind == aTokenDirective)
      sHandleDirective(tk, token);
    else if (tk->skipDepth > 0)
      sReleaseToken(tk, token);
    else
      sExpand(tk, token, tk->rescan, true, tk->pending);
  }
}

extern "C" {

int aTokenizer_Create(aIOLibRef ref, aStreamRef stream, const char* name, aFileArea area,
                      aTokenizerErrorProc errorProc, void* errorReference, aTokenizerRef* pTokenizer, aErr* pErr) {
  // With a parameter error the stream stays with the caller; past this check the tokenizer owns
  // it, and failures destroy it.
  if (!sLibValid(ref) || !stream || !name || !pTokenizer || strlen(name) >= 127) return sResult(aErrParam, pErr);
  *pTokenizer = nullptr;
  aTokenizer* tk = static_cast<aTokenizer*>(calloc(1, sizeof(aTokenizer)));
  if (!tk) {
    aStream_Destroy(ref, stream, nullptr);
    return sResult(aErrMemory, pErr);
  }
  tk->lib = ref;
  tk->ccMap = gCCMap;
  tk->errorProc = errorProc;
  tk->errorReference = errorReference;
  tk->owners = new (std::nothrow) std::unordered_set<aToken*>();
  tk->includedFiles = new (std::nothrow) std::set<std::pair<uint64_t, uint64_t>>();
  tk->root = aParseFrame_Create(name, area, stream);
  // The chain stops at the first failure. As calloc cleared the struct, whatever was not reached
  // is null, and sDestroy skips it.
  bool ok = tk->owners && tk->includedFiles && tk->root &&
            aMemPool_Create(ref, sizeof(aToken), kTokensPerBlock, &tk->tokenPool, nullptr) == 0 &&
            aMemPool_Create(ref, sizeof(aConditional), kConditionalsPerBlock, &tk->conditionalPool, nullptr) == 0 &&
            aSymbolTable_Create(ref, &tk->macros, nullptr) == 0 && (tk->pending = aTokenList_Create(tk)) &&
            (tk->rescan = aTokenList_Create(tk));
  if (!ok) {
    // Once the root frame exists, sDestroy frees the stream through it; doing so here too would
    // free it twice.
    if (!tk->root) aStream_Destroy(ref, stream, nullptr);
    sDestroy(tk);
    return sResult(aErrMemory, pErr);
  }
  tk->current = tk->root;
  *pTokenizer = tk;
  return sResult(aErrNone, pErr);
}

int aTokenizer_Destroy(aIOLibRef ref, aTokenizerRef tokenizer, aErr* pErr) {
  if (!sValid(ref, tokenizer)) return sResult(aErrParam, pErr);
  sDestroy(tokenizer);
  return sResult(aErrNone, pErr);
}

int aTokenizer_Next(aIOLibRef ref, aTokenizerRef tk, aToken** pToken, aErr* pErr) {
  if (!sValid(ref, tk) || !pToken) return sResult(aErrParam, pErr);
  *pToken = nullptr;
  for (;;) {
    if (aToken* token = aTokenList_TakeFirst(tk->pending)) {
      // Depth and expansion marks are of use only inside the tokenizer and are removed before the
      // caller sees the token.
      token->flags &= ~kPrivateFlags;
      *pToken = token;
      return sResult(aErrNone, pErr);
    }
    // Checked after the pending list, so tokens finished before the failure are still handed out.
    if (tk->failure != aErrNone) return sResult(tk->failure, pErr);
    if (!sTokenizer_NextLine(tk)) {
      if (tk->failure != aErrNone) return sResult(tk->failure, pErr);
      return sResult(tk->readError != aErrNone ? tk->readError : aErrEOF, pErr);
    }
    // The bound for a line starts afresh, so a line refused for its own size does not affect the
    // next one.
    tk->expansionCount = 0;
    tk->expansionRefused = false;
    // Bytes read again and tokens held grow with plain lines too.
    if (!sWithinBudget(tk, 0, 0, 0)) sRefuse(tk, tk->current->line, 1, true);
    sProcessLine(tk);
  }
}

int aTokenizer_PushBack(aIOLibRef ref, aTokenizerRef tk, aToken* token, aErr* pErr) {
  if (!sValid(ref, tk) || !token) return sResult(aErrParam, pErr);
  // Goes straight to the finished tokens and is not expanded again. To restore several, push the
  // last one back first: after reading A and B, push B, then A.
  aTokenList_AddFront(tk->pending, token);
  return sResult(aErrNone, pErr);
}

int aTokenizer_Dispose(aIOLibRef ref, aTokenizerRef tk, aToken* token, aErr* pErr) {
  if (!sValid(ref, tk) || !token) return sResult(aErrParam, pErr);
  // The token must come from this tokenizer, as it returns to this one's pool and leaves this
  // one's owners set.
  sReleaseToken(tk, token);
  return sResult(aErrNone, pErr);
}

int aTokenizer_Define(aIOLibRef ref, aTokenizerRef tk, const char* name, const char* text, aErr* pErr) {
  if (!sValid(ref, tk) || !name || !*name || !text || strlen(name) > aTOKEN_MAX_IDENTIFIER)
    return sResult(aErrParam, pErr);
  bool found = false;
  sFindMacro(tk, name, &found);
  if (found) return sResult(aErrDuplicate, pErr);
  aTokenList* body = nullptr;
  if (*text) {
    aStreamRef stream = nullptr;
    // A second tokenizer with a macro table of its own reads the text, so names defined in tk stay
    // as they are and are expanded at each use.
    aTokenizerRef reader = nullptr;
    aErr err = aErrNone;
    if (aStream_CreateMemory(ref, const_cast<char*>(text), strlen(text), &stream, &err) ||
        aTokenizer_Create(ref, stream, "global", aFileAreaInclude, nullptr, nullptr, &reader, &err))
      return sResult(err, pErr);
    body = aTokenList_Create(tk);
    aToken* token = nullptr;
    while (body && aTokenizer_Next(ref, reader, &token, nullptr) == 0) {
      // The reader's tokens live in its own pool and end with it, so the body needs copies from
      // the pool of tk.
      aToken* copy = aTokenList_AddCopy(body, token, 0, 0);
      aTokenizer_Dispose(ref, reader, token, nullptr);
      if (!copy) break;
      // The reader's frame is about to be destroyed; the root of tk lasts as long as the macro
      // does.
      copy->frame = tk->root;
    }
    aTokenizer_Destroy(ref, reader, nullptr);
    if (!body || tk->failure != aErrNone) {
      aTokenList_Destroy(body);
      return sResult(aErrMemory, pErr);
    }
    if (!body->first) {
      aTokenList_Destroy(body);
      body = nullptr;
    }
  }
  aErr err = aErrNone;
  if (sInsertMacro(tk, name, body, &err)) aTokenList_Destroy(body);
  return sResult(err, pErr);
}

int aTokenizer_GetExpansionWork(aIOLibRef ref, aTokenizerRef tk, aTokenizerExpansionWork* pWork, aErr* pErr) {
  if (!sValid(ref, tk) || !pWork) return sResult(aErrParam, pErr);
  *pWork = tk->work;
  // The table counts its own comparisons. They are added to the caller's copy and not to tk->work,
  // so asking twice does not count them twice.
  pWork->comparisons += sSymbolTable_Comparisons(tk->macros);
  return sResult(aErrNone, pErr);
}

int aToken_GetInfo(aIOLibRef ref, const aToken* token, aTokenInfo* pInfo, aErr* pErr) {
  if (!sLibValid(ref) || !token || !pInfo) return sResult(aErrParam, pErr);
  static const char* const kNames[] = {"invalid",
                                       "integer",
                                       "float",
                                       "identifier",
                                       "special character",
                                       "string",
                                       "pre-processor directive",
                                       "newline",
                                       "reference documentation info"};
  pInfo->line = token->line;
  pInfo->column = token->column;
  // Points into the frame and so is not valid after the tokenizer is destroyed.
  pInfo->fileName = token->frame ? token->frame->name : "";
  pInfo->reserved = nullptr;
  pInfo->kindName = token->kind < sizeof kNames / sizeof kNames[0] ? kNames[token->kind] : kNames[0];
  return sResult(aErrNone, pErr);
}

}  // extern "C"
