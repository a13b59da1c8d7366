#pragma once
// Documents written to make the XML reader and its tokenizer work harder
// than their size: each family built to about `bytes` bytes, for the
// benchmark and for the tests that count the reader's work on them.

#include <string>

namespace hostile {

// A name of a letter and four base-36 digits: names in ascending order.
inline std::string sortedName(char letter, int i) {
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string name(5, letter);
  for (int at = 4; at >= 1; --at, i /= 36) name[at] = digits[i % 36];
  return name;
}

// Defines of names in order, then macros that each use the one before
// twice, used line after line: every use looks many names up.
inline std::string defineChain(size_t bytes) {
  std::string doc;
  for (int i = 0; doc.size() < bytes / 2; ++i) doc += "#define " + sortedName('a', i) + " 1\n";
  doc += "#define zb0 zz zz\n";
  for (int k = 1; k <= 15; ++k)
    doc += "#define zb" + std::to_string(k) + " zb" + std::to_string(k - 1) + " zb" + std::to_string(k - 1) + "\n";
  doc += "<r>\n";
  while (doc.size() + 10 < bytes) doc += "zb15\n";
  return doc + "</r>\n";
}

// Defines of names in order, then plain uses of them.
inline std::string sortedDefines(size_t bytes) {
  std::string doc;
  int names = 0;
  for (; doc.size() < bytes / 2; ++names) doc += "#define " + sortedName('a', names) + " 1\n";
  doc += "<r>\n";
  for (int i = 0; doc.size() + 12 < bytes; ++i) doc += sortedName('a', i % names) + "\n";
  return doc + "</r>\n";
}

// One run of dotted numbers: "1." over and over.
inline std::string dottedRun(size_t bytes) {
  std::string doc = "<r>";
  while (doc.size() + 6 < bytes) doc += "1.";
  return doc + "</r>";
}

// One element with attribute names in order.
inline std::string sortedAttributes(size_t bytes) {
  std::string doc = "<e";
  for (int i = 0; doc.size() + 12 < bytes; ++i) doc += " " + sortedName('a', i) + "=\"\"";
  return doc + "/>";
}

// A define with many parameters, its body naming them in scattered order.
inline std::string manyParameters(size_t bytes) {
  std::string doc = "#define F(";
  int count = 0;
  for (; doc.size() < bytes / 2; ++count) doc += (count ? "," : "") + sortedName('p', count);
  doc += ")";
  for (int i = 0; doc.size() + 12 < bytes; ++i) doc += " " + sortedName('p', static_cast<int>((i * 7919L) % count));
  return doc + "\n<r/>\n";
}

// Lines whose expansions are many times their size, after a long comment:
// what the expansions make is held in the tree all at once.
inline std::string heldExpansions(size_t bytes) {
  std::string doc = "#define B";
  for (int i = 0; i < 16; ++i) doc += " w" + std::to_string(i);
  doc += "\n#define C";
  for (int i = 0; i < 64; ++i) doc += " B";
  doc += "\n<r>\n";
  std::string line;
  for (int i = 0; i < 60; ++i) line += i ? " C" : "C";
  line += "\n";
  // Enough lines to reach the budget of 64 tokens for each byte.
  size_t lines = ((1u << 17) + 64 * bytes) / (60 * 64 * 17) + 2;
  size_t fill = bytes > doc.size() + 12 + lines * line.size() ? bytes - doc.size() - 12 - lines * line.size() : 0;
  doc += "/*" + std::string(fill, 'f') + "*/\n";
  for (size_t i = 0; i < lines; ++i) doc += line;
  return doc + "</r>\n";
}

// A name of "a" and "-a" pairs, of about `bytes` bytes: read a token at a
// time, the name grows by a byte at each.
inline std::string longName(size_t bytes) {
  std::string name = "a";
  while (name.size() + 2 <= bytes) name += "-a";
  return name;
}

// One element whose long name fills its opening and closing tags.
inline std::string longElementName(size_t bytes) {
  const std::string name = longName(bytes > 16 ? bytes / 2 - 4 : 1);
  return "<" + name + ">x</" + name + ">";
}

// One element with one attribute whose long name fills the document.
inline std::string longAttributeName(size_t bytes) {
  return "<e " + longName(bytes > 16 ? bytes - 10 : 1) + "=\"v\"/>";
}

// A file that includes itself `times` times, padded with a comment to about
// `bytes` bytes.
inline std::string selfInclude(const std::string& name, int times, size_t bytes) {
  std::string file = "x\n";
  for (int i = 0; i < times; ++i) file += "#include \"" + name + "\"\n";
  if (bytes > file.size() + 5) file += "/*" + std::string(bytes - file.size() - 5, 'f') + "*/\n";
  return file;
}

}  // namespace hostile
