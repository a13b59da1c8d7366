#pragma once
// The log document of the XML benchmark: a root "log" of `records` samples,
// each with two rails and a note. `note` gives a sample's note text from its
// number, so that a test can write it another way (through a macro, say).

#include <functional>
#include <string>

inline std::string xmlLogDocument(int records, const std::function<std::string(const std::string&)>& note) {
  std::string doc = "<?xml version=\"1.0\"?>\n<log device=\"Zorpa1\" serial=\"0x1234ABCD\">\n";
  for (int i = 0; i < records; ++i) {
    std::string n = std::to_string(i);
    doc += "  <sample index=\"" + n + "\" time=\"2026.12.17 10:00:00:" + n +
           "\">\n    <rail id=\"0\">5.02 0.125 on</rail>\n    <rail id=\"1\">3.31 0.050 off</rail>\n"
           "    <note>" + note(n) + "</note>\n  </sample>\n";
  }
  return doc + "</log>\n";
}

// The note of the benchmark's own document.
inline std::string xmlBenchNote(const std::string& n) { return "steady state reading number " + n + " of the bench"; }
