#include "zovavir/text_rules.h"

#include <cstdint>

namespace zovavir {

std::string NormalizeRoomNumber(const std::string& text) {
  const auto b = text.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  const auto e = text.find_last_not_of(" \t\r\n");
  const std::string t = text.substr(b, e - b + 1);
  for (char c : t)
    if (c < '0' || c > '9') return std::string();
  const auto first = t.find_first_not_of('0');
  const std::string digits = first == std::string::npos ? std::string() : t.substr(first);
  if (digits.size() > 11) return std::string();
  return std::string(11 - digits.size(), '0') + digits;
}

namespace {

// Decodes the UTF-8 sequence at text[*i]; false for anything that is not the shortest form of a
// Unicode scalar value.
bool NextCodePoint(const std::string& text, size_t* i, uint32_t* cp) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(*i);
  size_t len;
  uint32_t v;
  if (b0 < 0x80) {
    len = 1;
    v = b0;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    v = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    v = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    v = b0 & 0x07;
  } else {
    return false;
  }
  if (*i + len > text.size()) return false;
  for (size_t k = 1; k < len; ++k) {
    const unsigned char c = byte(*i + k);
    if ((c & 0xC0) != 0x80) return false;
    v = (v << 6) | (c & 0x3F);
  }
  if ((len == 3 && v < 0x800) || (len == 4 && (v < 0x10000 || v > 0x10FFFF)) || (v >= 0xD800 && v <= 0xDFFF))
    return false;
  *i += len;
  *cp = v;
  return true;
}

bool Unfit(uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) ||  // C0, DEL, C1
         cp == 0x2028 || cp == 0x2029 ||             // line and paragraph separators
         (cp >= 0x202A && cp <= 0x202E) ||           // embeddings and overrides
         (cp >= 0x2066 && cp <= 0x2069);             // isolates
}

}  // namespace

bool PrintableText(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    if (!NextCodePoint(text, &i, &cp) || Unfit(cp)) return false;
  }
  return true;
}

NameCheck CheckName(const std::string& raw, std::string* name, size_t max_bytes) {
  const auto b = raw.find_first_not_of(" \t\r\n");
  const std::string t =
      b == std::string::npos ? std::string() : raw.substr(b, raw.find_last_not_of(" \t\r\n") - b + 1);
  if (name) *name = t;
  if (t.empty()) return NameCheck::kEmpty;
  if (t.size() > max_bytes) return NameCheck::kTooLong;
  if (!PrintableText(t) || t.find_first_of("<>") != std::string::npos) return NameCheck::kInvalid;
  return NameCheck::kOk;
}

bool ClaimsHostTitle(const std::string& name) {
  return name.find("主持人") != std::string::npos;
}

}  // namespace zovavir
