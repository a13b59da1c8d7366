#pragma once
// The parameters of one server request: name to value, each name once, a
// later value replacing an earlier one. A balanced tree ordered as strcmp
// orders the names, so that adding or looking up a parameter takes time
// logarithmic in their number whatever order a form lists them in; it counts
// its name comparisons, the work its parameters cost.

#include <map>
#include <string>
#include <string_view>

class httpParams {
 public:
  httpParams() : m_params(order{&m_comparisons}) {}
  httpParams(const httpParams&) = delete;
  httpParams& operator=(const httpParams&) = delete;

  // Replaces the value of a name, or adds it.
  void set(const char* name, const char* value) {
    const std::string_view key(name ? name : "");
    auto at = m_params.lower_bound(key);
    if (at != m_params.end() && !m_params.key_comp()(key, at->first)) {
      at->second = value ? value : "";
    } else {
      m_params.emplace_hint(at, key, value ? value : "");
    }
  }
  // The value of a name, or null.
  const char* find(const char* name) const {
    if (!name) return nullptr;
    auto at = m_params.find(std::string_view(name));
    return at == m_params.end() ? nullptr : at->second.c_str();
  }
  size_t count() const { return m_params.size(); }
  // Name comparisons made since the table was made.
  unsigned long comparisons() const { return m_comparisons; }

 private:
  // Byte order, as strcmp compares; each comparison counted.
  struct order {
    using is_transparent = void;
    unsigned long* count;
    bool operator()(std::string_view a, std::string_view b) const {
      ++*count;
      return a < b;
    }
  };
  unsigned long m_comparisons = 0;
  std::map<std::string, std::string, order> m_params;
};
