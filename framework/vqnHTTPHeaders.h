#pragma once
// The headers of one HTTP reply as the client reads them, line by line:
// name to value, a name in any case naming the same header. A balanced tree
// ordered by the names with their case folded, so that adding or finding a
// header takes time logarithmic in their number whatever order or case a
// server sends them in; it counts its name comparisons, the work a reply's
// headers cost.
//
// A line that starts with a blank or a tab continues the header before it
// (", " and the trimmed line are appended to its value); any other line is
// split at its first ":" into a trimmed name and value. A header is stored
// when its name and value are not empty; a name seen before gets ", " and
// the new value appended, and keeps the spelling it was first sent with.

#include <stddef.h>

#include <map>
#include <string>
#include <string_view>

class httpHeaders {
 public:
  httpHeaders() : m_headers(order{&m_comparisons}) {}
  httpHeaders(const httpHeaders&) = delete;
  httpHeaders& operator=(const httpHeaders&) = delete;

  // One header line without its line end. True for the empty line, which
  // ends the headers (the header before it is stored).
  bool line(const char* text) {
    const std::string_view line(text ? text : "");
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      if (!m_name.empty()) {
        m_value += ", ";
        m_value += trimmed(line);
      }
      return false;
    }
    store();
    if (line.empty()) return true;
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      m_name = trimmed(line.substr(0, colon));
      m_value = trimmed(line.substr(colon + 1));
    }
    return false;
  }

  // The value of a header (its name in any case), or null.
  const std::string* find(const char* name) const {
    auto at = m_headers.find(std::string_view(name ? name : ""));
    return at == m_headers.end() ? nullptr : &at->second;
  }
  // Visits every header as (name as first sent, value), names in folded order.
  template <typename Visit>
  void each(Visit visit) const {
    for (const auto& header : m_headers) visit(header.first, header.second);
  }
  size_t count() const { return m_headers.size(); }
  // Name comparisons made since the table was made.
  unsigned long comparisons() const { return m_comparisons; }

 private:
  // Byte order of the names with ASCII letters folded to lower case; each
  // comparison counted.
  struct order {
    using is_transparent = void;
    unsigned long* count;
    static unsigned char folded(char c) {
      const unsigned char u = static_cast<unsigned char>(c);
      return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u - 'A' + 'a') : u;
    }
    bool operator()(std::string_view a, std::string_view b) const {
      ++*count;
      const size_t n = a.size() < b.size() ? a.size() : b.size();
      for (size_t i = 0; i < n; ++i) {
        const unsigned char x = folded(a[i]), y = folded(b[i]);
        if (x != y) return x < y;
      }
      return a.size() < b.size();
    }
  };

  static std::string_view trimmed(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
  }

  // Stores the header being read, when it has a name and a value.
  void store() {
    if (!m_name.empty() && !m_value.empty()) {
      auto at = m_headers.lower_bound(std::string_view(m_name));
      if (at != m_headers.end() && !m_headers.key_comp()(std::string_view(m_name), at->first)) {
        at->second += ", ";
        at->second += m_value;
      } else {
        m_headers.emplace_hint(at, m_name, m_value);
      }
    }
    m_name.clear();
    m_value.clear();
  }

  unsigned long m_comparisons = 0;
  std::map<std::string, std::string, order> m_headers;
  std::string m_name;  // the header being read
  std::string m_value;
};
