#ifndef AKORVANE2_VQNHASH_H
#define AKORVANE2_VQNHASH_H
// Map from text keys to text values: an unbalanced search tree ordered by
// strcmp of the keys, each key once.

#include "vqnString.h"

class aKV_EXPORT vqnHashNode {
 public:
  vqnHashNode(const char* key, const char* value);
  virtual ~vqnHashNode();

  vqnString m_key;
  vqnString m_value;
  vqnHashNode* m_left;
  vqnHashNode* m_right;
};

class aKV_EXPORT vqnHash {
 public:
  typedef bool (*traverseProc)(const char* key, const char* value, void* reference);

  vqnHash();
  virtual ~vqnHash();
  vqnHash(const vqnHash&) = delete;
  vqnHash& operator=(const vqnHash&) = delete;

  // Adds a new key; an existing one raises aErrDuplicate.
  void add(const char* key, const char* value);
  // Replaces the value of a key, or adds it.
  void set(const char* key, const char* value);
  vqnHashNode* lookup(const char* key) const;
  const char* find(const char* key) const;
  // Visits the entries in ascending key order until the callback returns
  // false; true when every entry was visited (false for an empty map).
  bool traverse(traverseProc callback, void* reference) const;

 private:
  vqnHashNode* m_root;
};

#endif
