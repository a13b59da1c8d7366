// Packet lists: pool copies appended at the tail, taken out by filter.

#include <stdlib.h>
#include <string.h>

#include "device/aQuelInternal.h"

// Keeps received packets in arrival order until someone asks for them. Packets enter as pool
// copies at the tail, so the caller's receive record can be reused at once, and leave from any
// position when a filter accepts them. Head, tail and count have to change together on each
// removal. The list functions take the pool lock for allocating and freeing but not for the links,
// so callers must serialise access to a list themselves.
aErr aPacketList_Create(aMemPoolRef pool, aPacketList** pList) {
  aPacketList* list = static_cast<aPacketList*>(calloc(1, sizeof(aPacketList)));
  if (!list) return aErrMemory;
  list->pool = pool;
  *pList = list;
  return aErrNone;
}

aErr aPacketList_AddCopy(aQuel* quel, aPacketList* list, const aPacket* packet) {
  aPacket* copy = nullptr;
  aErr err = sQuelAllocPacket(quel, &copy);
  // The copy is made before the list is touched, so a failed allocation leaves the list as it was.
  if (err != aErrNone) return err;
  copy->address = packet->address;
  copy->length = packet->length;
  copy->fillCount = packet->fillCount;
  copy->flags = packet->flags;
  memcpy(copy->data, packet->data, sizeof copy->data);
  copy->check = packet->check;
  copy->next = nullptr;
  if (list->tail)
    list->tail->next = copy;
  else
    list->head = copy;
  list->tail = copy;
  ++list->count;
  return aErrNone;
}

// The oldest match wins, and a null filter accepts the head. The packet leaves the list but stays
// a pool element, which the caller must free.
aErr aPacketList_GetFirst(aPacketList* list, aPacketFilter filter, void* reference, aPacket** pPacket) {
  aPacket* previous = nullptr;
  for (aPacket* p = list->head; p; previous = p, p = p->next) {
    if (filter && !sPacketIsHeartbeat(p) && !filter(p->address, p->length, p->data, reference)) continue;
    if (previous)
      previous->next = p->next;
    else
      list->head = p->next;
    // Taking C from A, B, C makes B the tail; taking the last remaining element makes both ends
    // null.
    if (list->tail == p) list->tail = previous;
    p->next = nullptr;
    --list->count;
    *pPacket = p;
    return aErrNone;
  }
  return aErrNotFound;
}

void aPacketList_Drop(aQuel* quel, aPacketList* list, aPacketFilter filter, void* reference) {
  aPacket* previous = nullptr;
  aPacket* p = list->head;
  while (p) {
    // Read before the packet is freed, as its next field must not be used afterwards.
    aPacket* next = p->next;
    // Unlike aPacketList_GetFirst, this calls the filter without a null test, so one is required.
    if (!filter(p->address, p->length, p->data, reference)) {
      previous = p;
      p = next;
      continue;
    }
    if (previous)
      previous->next = next;
    else
      list->head = next;
    if (list->tail == p) list->tail = previous;
    --list->count;
    sQuelFreePacket(quel, p);
    p = next;
  }
}

aErr aPacketList_Destroy(aQuel* quel, aPacketList* list) {
  if (!list) return aErrNone;
  aErr err = aErrNone;
  {
    // Held over the whole loop, which is why the elements are freed directly: sQuelFreePacket
    // would take the same lock again.
    QuelPoolLock lock(quel);
    while (list->head && err == aErrNone) {
      aPacket* p = list->head;
      list->head = p->next;
      --list->count;
      p->check = 0;
      aMemPool_Free(quel->lib, list->pool, p, &err);
    }
  }
  // A failed free ends the loop early and leaves the list record allocated.
  if (err != aErrNone) return err;
  free(list);
  return aErrNone;
}
