// Symbol table: an unbalanced search tree of pooled nodes.

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "aIOInternal.h"
#include "aKorvane2/aSymbolTable.h"

namespace {

constexpr size_t kNodesPerBlock = 16;

struct SymbolNode {
  char key[aSYMBOL_MAX_KEY + 1];
  SymbolNode* left;
  SymbolNode* right;
  void* value;
  aSymbolDeleteProc deleteProc;
  void* deleteReference;
};

}  // namespace

struct aSymbolTable {
  aIOLibRef lib;
  SymbolNode* root;
  aMemPoolRef pool;
};

namespace {

bool sKeyFits(const char* key) { return strnlen(key, aSYMBOL_MAX_KEY + 1) <= aSYMBOL_MAX_KEY; }

// The place (a child pointer) where key is or would be hung.
SymbolNode** node_find(aSymbolTableRef table, const char* key) {
  SymbolNode** place = &table->root;
  while (*place) {
    int order = strcmp(key, (*place)->key);
    if (order == 0) break;
    place = order < 0 ? &(*place)->left : &(*place)->right;
  }
  return place;
}

aErr sRelease(SymbolNode* node) {
  if (!node->value) return aErrNone;
  if (node->deleteProc) return node->deleteProc(node->value, node->deleteReference);
  free(node->value);
  return aErrNone;
}

// Releases every value and node; reports the first failing release but
// releases the rest all the same.
aErr node_destroy(aSymbolTableRef table) {
  aErr first = aErrNone;
  std::vector<SymbolNode*> pending;
  if (table->root) pending.push_back(table->root);
  while (!pending.empty()) {
    SymbolNode* node = pending.back();
    pending.pop_back();
    if (node->left) pending.push_back(node->left);
    if (node->right) pending.push_back(node->right);
    aErr err = sRelease(node);
    if (first == aErrNone) first = err;
    aMemPool_Free(table->lib, table->pool, node, nullptr);
  }
  table->root = nullptr;
  return first;
}

}  // namespace

extern "C" {

int aSymbolTable_Create(aIOLibRef ref, aSymbolTableRef* pTable, aErr* pErr) {
  if (!sLibValid(ref) || !pTable) return sResult(aErrParam, pErr);
  aSymbolTable* table = static_cast<aSymbolTable*>(calloc(1, sizeof(aSymbolTable)));
  if (!table) return sResult(aErrMemory, pErr);
  aErr err = aErrNone;
  if (aMemPool_Create(ref, sizeof(SymbolNode), kNodesPerBlock, &table->pool, &err)) {
    free(table);
    return sResult(err, pErr);
  }
  table->lib = ref;
  *pTable = table;
  return sResult(aErrNone, pErr);
}

int aSymbolTable_Insert(aIOLibRef ref, aSymbolTableRef table, const char* key, void* value,
                        aSymbolDeleteProc deleteProc, void* deleteReference, aErr* pErr) {
  if (!sLibValid(ref) || !table || !key) return sResult(aErrParam, pErr);
  if (!sKeyFits(key)) return sResult(aErrRange, pErr);
  SymbolNode** place = node_find(table, key);
  if (*place) return sResult(aErrDuplicate, pErr);
  void* memory = nullptr;
  aErr err = aErrNone;
  if (aMemPool_Alloc(ref, table->pool, &memory, &err)) return sResult(err, pErr);
  SymbolNode* node = static_cast<SymbolNode*>(memory);
  memset(node, 0, sizeof *node);
  strcpy(node->key, key);
  node->value = value;
  node->deleteProc = deleteProc;
  node->deleteReference = deleteReference;
  *place = node;
  return sResult(aErrNone, pErr);
}

int aSymbolTable_Find(aIOLibRef ref, aSymbolTableRef table, const char* key, void** pValue, aErr* pErr) {
  if (!sLibValid(ref) || !table || !key) return sResult(aErrParam, pErr);
  SymbolNode* node = *node_find(table, key);
  if (!node) return sResult(aErrNotFound, pErr);
  if (pValue) *pValue = node->value;
  return sResult(aErrNone, pErr);
}

int aSymbolTable_Set(aIOLibRef ref, aSymbolTableRef table, const char* key, void* value,
                     aSymbolDeleteProc deleteProc, void* deleteReference, aErr* pErr) {
  if (!sLibValid(ref) || !table || !key) return sResult(aErrParam, pErr);
  SymbolNode* node = *node_find(table, key);
  if (!node) return sResult(aErrNotFound, pErr);
  aErr err = sRelease(node);
  node->value = value;
  node->deleteProc = deleteProc;
  node->deleteReference = deleteReference;
  return sResult(err, pErr);
}

int aSymbolTable_Destroy(aIOLibRef ref, aSymbolTableRef table, aErr* pErr) {
  if (!sLibValid(ref) || !table) return sResult(aErrParam, pErr);
  aErr err = node_destroy(table);
  aMemPool_Destroy(ref, table->pool, nullptr);
  free(table);
  return sResult(err, pErr);
}

}  // extern "C"
