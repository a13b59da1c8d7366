// The untyped core of vqnList and vqnListIterator.

#include "aKorvane2/vqnList.h"

#include "aKorvane2/vqnException.h"

// Keeps untyped element pointers in a doubly linked chain with a head, a tail and a count.
// Insertions go through toPosition and removals through unlink, which keep these three and the
// neighbours' links in step. Nodes belong to the list and are deleted with it; the elements
// themselves are not freed here. An iterator walks the same nodes without keeping them alive.
_listnode::~_listnode() {}

_listbase::~_listbase() {
  _listnode* node = m_head;
  while (node) {
    _listnode* next = node->m_next;
    delete node;
    node = next;
  }
}

_listnode* _listbase::toFront(void* element) { return toPosition(element, 0); }

_listnode* _listbase::toBack(void* element) { return toPosition(element, m_count); }

_listnode* _listbase::toPosition(void* element, unsigned int position) {
  // Checked before the node exists, so a bad position leaves the list unchanged. The count itself
  // is valid and appends.
  if (position > m_count) throw vqnException(aErrRange, "insert beyond end of list");
  _listnode* node = new _listnode(element);
  // The node that will follow the new one: null at the tail.
  _listnode* after = nullptr;
  if (position < m_count) {
    // Walks from the nearer end: with 5 nodes, position 1 takes one step from the head and
    // position 3 one step back from the tail.
    if (position <= m_count / 2) {
      after = m_head;
      for (unsigned int i = 0; i < position; ++i) after = after->m_next;
    } else {
      after = m_tail;
      for (unsigned int i = m_count - 1; i > position; --i) after = after->m_previous;
    }
  }
  _listnode* before = after ? after->m_previous : m_tail;
  node->m_next = after;
  node->m_previous = before;
  if (before) {
    before->m_next = node;
  } else {
    m_head = node;
  }
  if (after) {
    after->m_previous = node;
  } else {
    m_tail = node;
  }
  ++m_count;
  return node;
}

void _listbase::unlink(_listnode* node) {
  if (node->m_previous) {
    node->m_previous->m_next = node->m_next;
  } else {
    m_head = node->m_next;
  }
  if (node->m_next) {
    node->m_next->m_previous = node->m_previous;
  } else {
    m_tail = node->m_previous;
  }
  --m_count;
  delete node;
}

void* _listbase::removeHead() {
  if (!m_head) return nullptr;
  void* element = m_head->m_element;
  unlink(m_head);
  return element;
}

void* _listbase::removeTail() {
  if (!m_tail) return nullptr;
  void* element = m_tail->m_element;
  unlink(m_tail);
  return element;
}

void* _listbase::operator[](unsigned int index) const {
  if (index >= m_count) return nullptr;
  _listnode* node;
  if (index <= m_count / 2) {
    node = m_head;
    for (unsigned int i = 0; i < index; ++i) node = node->m_next;
  } else {
    node = m_tail;
    for (unsigned int i = m_count - 1; i > index; --i) node = node->m_previous;
  }
  return node->m_element;
}

void* _listbase::remove(void* element) {
  for (_listnode* node = m_head; node; node = node->m_next) {
    if (node->m_element == element) {
      // unlink deletes the node, so the loop must not step on from it; only the first match goes.
      unlink(node);
      return element;
    }
  }
  return nullptr;
}

unsigned int _listbase::position(void* element) const {
  unsigned int index = 0;
  for (_listnode* node = m_head; node; node = node->m_next, ++index)
    if (node->m_element == element) return index;
  // Index 0 is a valid answer, so a missing element needs the exception.
  throw vqnException(aErrNotFound, "getting list position");
}

_listiter::~_listiter() {}

void* _listiter::next() {
  if (!m_current) return nullptr;
  void* element = m_current->m_element;
  // Steps on before returning, so the caller may remove the node just delivered, but not the one
  // after it.
  m_current = m_current->m_next;
  return element;
}
