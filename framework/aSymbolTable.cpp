// Symbol table: a height-balanced (AVL) search tree of pooled nodes, so that
// keys entered in order still cost logarithmic time to find and to add.

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "aIOInternal.h"
#include "aKorvane2/aSymbolTable.h"
#include "aSymbolTableInternal.h"

namespace {

constexpr size_t kNodesPerBlock = 16;
// Deeper than any balanced tree that fits in memory can grow.
constexpr int kMaxHeight = 128;

struct SymbolNode {
  char key[aSYMBOL_MAX_KEY + 1];
  SymbolNode* left;
  SymbolNode* right;
  void* value;
  aSymbolDeleteProc deleteProc;
  void* deleteReference;
  int height;  // of the subtree below and including the node
};

}  // namespace

struct aSymbolTable {
  aIOLibRef lib;
  SymbolNode* root;
  aMemPoolRef pool;
  uint64_t comparisons;
};

namespace {

bool sKeyFits(const char* key) { return strnlen(key, aSYMBOL_MAX_KEY + 1) <= aSYMBOL_MAX_KEY; }

int sHeight(const SymbolNode* node) { return node ? node->height : 0; }

void sFixHeight(SymbolNode* node) {
  int left = sHeight(node->left), right = sHeight(node->right);
  node->height = 1 + (left > right ? left : right);
}

// Turns the subtree at *place so that its left child becomes its root.
void sRotateRight(SymbolNode** place) {
  SymbolNode* top = *place;
  SymbolNode* left = top->left;
  top->left = left->right;
  left->right = top;
  sFixHeight(top);
  sFixHeight(left);
  *place = left;
}

void sRotateLeft(SymbolNode** place) {
  SymbolNode* top = *place;
  SymbolNode* right = top->right;
  top->right = right->left;
  right->left = top;
  sFixHeight(top);
  sFixHeight(right);
  *place = right;
}

// Restores the balance of the subtree at *place after an insertion below it.
void sRebalance(SymbolNode** place) {
  SymbolNode* node = *place;
  int balance = sHeight(node->left) - sHeight(node->right);
  if (balance > 1) {
    if (sHeight(node->left->left) < sHeight(node->left->right)) sRotateLeft(&node->left);
    sRotateRight(place);
  } else if (balance < -1) {
    if (sHeight(node->right->right) < sHeight(node->right->left)) sRotateRight(&node->right);
    sRotateLeft(place);
  } else {
    sFixHeight(node);
  }
}

// The place (a child pointer) where key is or would be hung; with path, the
// places passed on the way (at most kMaxHeight), counted in *depth.
SymbolNode** node_find(aSymbolTableRef table, const char* key, SymbolNode*** path = nullptr, int* depth = nullptr) {
  SymbolNode** place = &table->root;
  while (*place) {
    ++table->comparisons;
    int order = strcmp(key, (*place)->key);
    if (order == 0) break;
    if (path) path[(*depth)++] = place;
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
  SymbolNode** path[kMaxHeight];
  int depth = 0;
  SymbolNode** place = node_find(table, key, path, &depth);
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
  node->height = 1;
  *place = node;
  while (depth > 0) sRebalance(path[--depth]);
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

uint64_t sSymbolTable_Comparisons(aSymbolTableRef table) { return table ? table->comparisons : 0; }
