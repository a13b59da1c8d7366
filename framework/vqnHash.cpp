// vqnHash: unbalanced search tree of text pairs. Walks are iterative, since a
// tree built from sorted keys is one long chain.

#include "aKorvane2/vqnHash.h"

#include <string.h>

#include <vector>

#include "aKorvane2/vqnException.h"

// Keeps text values under unique keys, ordered byte by byte with strcmp, so case matters. Adding
// and looking up take the same path from the root, left for a smaller key and right for a larger
// one, and both setting and finding rest on that lookup. The tree owns its nodes until it is
// destroyed.
vqnHashNode::vqnHashNode(const char* key, const char* value)
    : m_key(key), m_value(value), m_left(nullptr), m_right(nullptr) {}

vqnHashNode::~vqnHashNode() {}

vqnHash::vqnHash() : m_root(nullptr) {}

vqnHash::~vqnHash() {
  std::vector<vqnHashNode*> pending;
  if (m_root) pending.push_back(m_root);
  while (!pending.empty()) {
    vqnHashNode* node = pending.back();
    pending.pop_back();
    // Children are saved first, as the links go with the node.
    if (node->m_left) pending.push_back(node->m_left);
    if (node->m_right) pending.push_back(node->m_right);
    delete node;
  }
}

void vqnHash::add(const char* key, const char* value) {
  if (!key) key = "";
  vqnHashNode* node = new vqnHashNode(key, value);
  // Points at the link itself, so an empty root and an empty child slot are filled by the same
  // store.
  vqnHashNode** place = &m_root;
  while (*place) {
    int order = strcmp(key, (*place)->m_key.c_str());
    if (order == 0) {
      // Not linked yet, so the destructor would never reach it.
      delete node;
      vqnString text;
      text.format("duplicate element added tohash with key %s, value = %s", key, value ? value : "");
      throw vqnException(aErrDuplicate, text.c_str());
    }
    place = order < 0 ? &(*place)->m_left : &(*place)->m_right;
  }
  *place = node;
}

void vqnHash::set(const char* key, const char* value) {
  vqnHashNode* node = lookup(key);
  if (node) {
    node->m_value = value ? value : "";
  } else {
    add(key, value);
  }
}

vqnHashNode* vqnHash::lookup(const char* key) const {
  if (!key) return nullptr;
  vqnHashNode* node = m_root;
  while (node) {
    int order = strcmp(key, node->m_key.c_str());
    if (order == 0) return node;
    node = order < 0 ? node->m_left : node->m_right;
  }
  return nullptr;
}

const char* vqnHash::find(const char* key) const {
  vqnHashNode* node = lookup(key);
  return node ? node->m_value.c_str() : nullptr;
}

// Visits keys in ascending order: b, a, c added in turn come out as a, b, c. False means an empty
// tree or a callback that stopped the walk.
bool vqnHash::traverse(traverseProc callback, void* reference) const {
  if (!m_root) return false;
  std::vector<vqnHashNode*> stack;
  vqnHashNode* node = m_root;
  while (node || !stack.empty()) {
    while (node) {
      stack.push_back(node);
      node = node->m_left;
    }
    node = stack.back();
    stack.pop_back();
    if (callback && !callback(node->m_key.c_str(), node->m_value.c_str(), reference)) return false;
    node = node->m_right;
  }
  return true;
}
