// Fixed-size element pool: blocks of elements threaded on a free list,
// freed only with the pool.

#include <stddef.h>
#include <stdlib.h>

#include "aIOInternal.h"

namespace {

// Element strides are rounded up so that every element (and its link word)
// keeps the alignment malloc gives.
constexpr size_t kAlign = alignof(max_align_t);

struct Link {
  Link* next;
};

}  // namespace

struct aMemPool {
  size_t stride;  // link word plus element, rounded to kAlign
  size_t perBlock;
  size_t blockSize;
  Link* blocks;
  Link* freeList;
};

namespace {

// Offset of the first element's link word inside a block.
constexpr size_t kBlockHeader = kAlign;
// Offset of an element's data behind its link word.
constexpr size_t kElementHeader = kAlign;

}  // namespace

extern "C" {

int aMemPool_Create(aIOLibRef ref, size_t elementSize, size_t elementsPerBlock, aMemPoolRef* pPool,
                    aErr* pErr) {
  if (!sLibValid(ref) || elementSize == 0 || elementsPerBlock == 0 || !pPool) return sResult(aErrParam, pErr);
  size_t stride = kElementHeader + elementSize;
  if (stride < elementSize) return sResult(aErrMemory, pErr);
  stride = (stride + kAlign - 1) / kAlign * kAlign;
  if (stride == 0 || elementsPerBlock > (static_cast<size_t>(-1) - kBlockHeader) / stride)
    return sResult(aErrMemory, pErr);
  aMemPool* pool = static_cast<aMemPool*>(malloc(sizeof(aMemPool)));
  if (!pool) return sResult(aErrMemory, pErr);
  pool->stride = stride;
  pool->perBlock = elementsPerBlock;
  pool->blockSize = kBlockHeader + stride * elementsPerBlock;
  pool->blocks = nullptr;
  pool->freeList = nullptr;
  *pPool = pool;
  return sResult(aErrNone, pErr);
}

int aMemPool_Alloc(aIOLibRef, aMemPoolRef pool, void** pElement, aErr* pErr) {
  if (!pool || !pElement) return sResult(aErrParam, pErr);
  if (!pool->freeList) {
    char* block = static_cast<char*>(malloc(pool->blockSize));
    if (!block) return sResult(aErrMemory, pErr);
    Link* head = reinterpret_cast<Link*>(block);
    head->next = pool->blocks;
    pool->blocks = head;
    // Thread in address order: the highest element ends up at the head.
    for (size_t i = 0; i < pool->perBlock; ++i) {
      Link* element = reinterpret_cast<Link*>(block + kBlockHeader + i * pool->stride);
      element->next = pool->freeList;
      pool->freeList = element;
    }
  }
  Link* element = pool->freeList;
  pool->freeList = element->next;
  *pElement = reinterpret_cast<char*>(element) + kElementHeader;
  return sResult(aErrNone, pErr);
}

int aMemPool_Free(aIOLibRef, aMemPoolRef pool, void* element, aErr* pErr) {
  if (!pool || !element) return sResult(aErrParam, pErr);
  Link* link = reinterpret_cast<Link*>(static_cast<char*>(element) - kElementHeader);
  link->next = pool->freeList;
  pool->freeList = link;
  return sResult(aErrNone, pErr);
}

int aMemPool_Destroy(aIOLibRef, aMemPoolRef pool, aErr* pErr) {
  if (!pool) return sResult(aErrParam, pErr);
  Link* block = pool->blocks;
  while (block) {
    Link* next = block->next;
    free(block);
    block = next;
  }
  free(pool);
  return sResult(aErrNone, pErr);
}

}  // extern "C"
