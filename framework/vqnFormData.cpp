// Form fields and files as request bodies.

#include "aKorvane2/vqnFormData.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>

#include "aKorvane2/vqnException.h"

namespace {

const char kBoundaryAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// The boundary's letters come from a generator of their own with a fixed
// seed: the same boundary every time, and the program's rand() untouched.
std::string sBoundary(size_t letters) {
  std::minstd_rand generator(9);
  // 27 dashes and the letters: 41 of them make 68 characters. As the generator restarts each time,
  // a longer boundary begins with the shorter one.
  std::string b(27, '-');
  for (size_t i = 0; i < letters; ++i) b += kBoundaryAlphabet[generator() % 62];
  return b;
}

bool sContains(const vqnFormData::Part& p, const std::string& text) {
  // Built with its length, so the search goes on past zero bytes in binary data.
  std::string data(reinterpret_cast<const char*>(p.m_data), p.m_length);
  return data.find(text) != std::string::npos || strstr(p.m_name.c_str(), text.c_str()) ||
         strstr(p.m_fileName.c_str(), text.c_str());
}

}  // namespace

vqnFormData::Part::Part(const char* name, const char* fileName, const void* data, unsigned long length,
                        const char* contentType)
    : m_name(name), m_fileName(fileName), m_contentType(contentType), m_data(nullptr), m_length(length) {
  // The extra byte holds a zero, which lets getTypedDataAsURLEncoded read the data as a string; it
  // also keeps the request above zero bytes for an empty part.
  m_data = static_cast<unsigned char*>(malloc(length + 1));
  if (!m_data) throw vqnException(aErrMemory, "allocating CGI binary data");
  // An empty part may come with a null pointer, as from the text form of addPart, and memcpy must
  // not be given one.
  if (length) memcpy(m_data, data, length);
  m_data[length] = 0;
}

vqnFormData::Part::~Part() { free(m_data); }

vqnFormData::vqnFormData() {}

vqnFormData::~vqnFormData() {}

void vqnFormData::addPart(const char* name, const char* text) {
  addPart(name, nullptr, text, text ? strlen(text) : 0, "text/plain");
}

void vqnFormData::addPart(const char* name, const char* fileName, const void* data, unsigned long length,
                          const char* contentType) {
  m_parts.toBack(new Part(name, fileName, data, length, contentType));
}

// Gives the 41-letter boundary, which is the first that getTypedDataAsMultipart tries.
void vqnFormData::getPartBoundary(vqnString& boundary) const { boundary = sBoundary(41).c_str(); }

void vqnFormData::formURLEncode(const char* text, vqnString& out) const {
  std::string s;
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c) {
    // strchr would also find the terminating zero, but the loop ends before passing one.
    if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || strchr("!'(),-._", *c)) {
      s += static_cast<char>(*c);
    } else if (*c == ' ') {
      s += '+';
    } else {
      // Room for the percent sign, two hexadecimal digits and the zero. "a b&c" becomes "a+b%26c".
      char hex[4];
      snprintf(hex, sizeof hex, "%%%02X", *c);
      s += hex;
    }
  }
  out = s.c_str();
}

// Builds the body from the parts in list order and returns a new object that the caller has to
// delete.
vqnTypedData* vqnFormData::getTypedDataAsMultipart() const {
  // A boundary inside a part would end it early: lengthen it until no part
  // holds it.
  std::string boundary;
  // The loop ends because a boundary longer than the parts' data and names cannot occur in them.
  for (size_t letters = 41;; ++letters) {
    boundary = sBoundary(letters);
    bool clash = false;
    vqnListIterator<Part> it(m_parts);
    while (Part* p = it.next()) clash = clash || sContains(*p, boundary);
    if (!clash) break;
  }
  std::string body = "--" + boundary + "\r\n";
  vqnListIterator<Part> it(m_parts);
  unsigned int index = 0;
  while (Part* p = it.next()) {
    body += "Content-Disposition: form-data; name=\"" + std::string(p->m_name.c_str()) + "\"";
    if (p->m_fileName.length()) body += "; filename=\"" + std::string(p->m_fileName.c_str()) + "\"";
    body += "\r\nContent-Type: " + std::string(p->m_contentType.c_str()) + "\r\n\r\n";
    body.append(reinterpret_cast<const char*>(p->m_data), p->m_length);
    // The boundary after a part opens the next one, or closes the body with two more dashes after
    // the last. With two parts, index 1 is below 2 and continues; index 2 is not and closes.
    body += ++index < m_parts.count() ? "\r\n--" + boundary + "\r\n" : "\r\n--" + boundary + "--\r\n";
  }
  vqnTypedData* data = new vqnTypedData;
  std::string type = "multipart/form-data; boundary=" + boundary;
  data->setData(body.data(), body.size(), type.c_str());
  return data;
}

// Joins the parts as name=value pairs, both sides encoded, so that a "&" or "=" within them cannot
// be taken for a separator. File names and content types are left out.
vqnTypedData* vqnFormData::getTypedDataAsURLEncoded() const {
  std::string body;
  vqnListIterator<Part> it(m_parts);
  while (Part* p = it.next()) {
    vqnString name, value;
    formURLEncode(p->m_name.c_str(), name);
    formURLEncode(reinterpret_cast<const char*>(p->m_data), value);
    body += std::string(name.c_str()) + "=" + value.c_str() + "&";
  }
  // Takes off the "&" behind the last pair: "a=1&b=2&" becomes "a=1&b=2". Without parts there is
  // none, and pop_back on an empty string is undefined.
  if (!body.empty()) body.pop_back();
  body += "\r\n";
  vqnTypedData* data = new vqnTypedData;
  data->setData(body.data(), body.size(), "application/x-www-form-urlencoded");
  return data;
}
