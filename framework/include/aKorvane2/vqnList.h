#ifndef AKORVANE2_VQNLIST_H
#define AKORVANE2_VQNLIST_H
// Doubly linked list of heap objects. vqnList owns the elements it still
// holds when it is destroyed; an element taken out belongs to the caller.

#include <type_traits>

#include "aIO.h"

class aKV_EXPORT _listnode {
 public:
  explicit _listnode(void* element) : m_element(element), m_next(nullptr), m_previous(nullptr) {}
  virtual ~_listnode();

  void* m_element;  // never owned by the node
  _listnode* m_next;
  _listnode* m_previous;
};

class aKV_EXPORT _listbase {
 public:
  _listbase() : m_count(0), m_head(nullptr), m_tail(nullptr) {}
  virtual ~_listbase();  // deletes the nodes, never the elements
  _listbase(const _listbase&) = delete;
  _listbase& operator=(const _listbase&) = delete;

  uint32_t count() const { return m_count; }

  _listnode* toFront(void* element);
  _listnode* toBack(void* element);
  // Gives the element index position (0 = head, count = tail); a position
  // beyond count raises aErrRange.
  _listnode* toPosition(void* element, unsigned int position);
  void* removeHead();
  void* removeTail();
  void* operator[](unsigned int index) const;  // null when out of range
  void* remove(void* element);                 // null when absent
  unsigned int position(void* element) const;  // absent raises aErrNotFound

 protected:
  void unlink(_listnode* node);

  uint32_t m_count;
  _listnode* m_head;
  _listnode* m_tail;
  friend class _listiter;
};

class aKV_EXPORT _listiter {
 public:
  explicit _listiter(const _listbase& list) : m_list(&list), m_current(list.m_head) {}
  virtual ~_listiter();
  void* next();  // the current element, then advance; null at the end

 protected:
  const _listbase* m_list;
  _listnode* m_current;
};

template <class T>
class vqnList : public _listbase {
 public:
  vqnList() {}
  ~vqnList() override {
    static_assert(std::has_virtual_destructor<T>::value, "vqnList elements need a virtual destructor");
    while (T* element = removeHead()) delete element;
  }

  _listnode* toFront(T* element) { return _listbase::toFront(element); }
  _listnode* toBack(T* element) { return _listbase::toBack(element); }
  _listnode* toPosition(T* element, unsigned int position) { return _listbase::toPosition(element, position); }
  T* removeHead() { return static_cast<T*>(_listbase::removeHead()); }
  T* removeTail() { return static_cast<T*>(_listbase::removeTail()); }
  T* operator[](unsigned int index) const { return static_cast<T*>(_listbase::operator[](index)); }
  T* remove(T* element) { return static_cast<T*>(_listbase::remove(element)); }
  unsigned int position(T* element) const { return _listbase::position(element); }
};

template <class T>
class vqnListIterator : public _listiter {
 public:
  explicit vqnListIterator(const vqnList<T>& list) : _listiter(list) {}
  ~vqnListIterator() override {}
  T* next() { return static_cast<T*>(_listiter::next()); }
};

#endif
