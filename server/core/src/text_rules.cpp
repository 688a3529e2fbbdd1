#include "zovavir/text_rules.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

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

namespace {

// Shows nothing, or nothing of its own: dropped before names are compared.
bool Invisible(UChar32 c) {
  return u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) != 0;
}

// Radical forms that NFKC leaves alone but that read as an ideograph of the host's title.
UChar32 PlainIdeograph(UChar32 c) {
  switch (c) {
    case 0x2E85:  // the person radical at the side
    case 0x4EBB:  // the same form as an ideograph of its own
      return 0x4EBA;
    default:
      return c;
  }
}

icu::UnicodeString WithoutInvisible(const icu::UnicodeString& in) {
  icu::UnicodeString out;
  for (int32_t i = 0; i < in.length(); i = in.moveIndex32(i, 1)) {
    const UChar32 c = in.char32At(i);
    if (!Invisible(c)) out.append(PlainIdeograph(c));
  }
  return out;
}

}  // namespace

std::string FoldName(const std::string& name) {
  for (size_t i = 0; i < name.size();) {
    uint32_t cp = 0;
    if (!NextCodePoint(name, &i, &cp)) return std::string();
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status)) return std::string();
  // Invisible characters between two that compose would keep them apart: drop them first, then
  // again from what the normalisation made (a Hangul filler from its compatibility form).
  const icu::UnicodeString normal = nfkc->normalize(WithoutInvisible(icu::UnicodeString::fromUTF8(name)), status);
  if (U_FAILURE(status)) return std::string();
  std::string out;
  WithoutInvisible(normal).toUTF8String(out);
  return out;
}

NameCheck CheckName(const std::string& raw, std::string* name, size_t max_bytes) {
  const auto b = raw.find_first_not_of(" \t\r\n");
  const std::string t =
      b == std::string::npos ? std::string() : raw.substr(b, raw.find_last_not_of(" \t\r\n") - b + 1);
  if (name) *name = t;
  if (t.empty()) return NameCheck::kEmpty;
  if (t.size() > max_bytes) return NameCheck::kTooLong;
  if (!PrintableText(t) || t.find_first_of("<>") != std::string::npos) return NameCheck::kInvalid;
  // A name of invisible characters and blanks of other kinds looks empty.
  const icu::UnicodeString seen = icu::UnicodeString::fromUTF8(FoldName(t));
  bool shows = false;
  for (int32_t i = 0; i < seen.length() && !shows; i = seen.moveIndex32(i, 1))
    shows = !u_isUWhiteSpace(seen.char32At(i));
  if (!shows) return NameCheck::kEmpty;
  return NameCheck::kOk;
}

bool ClaimsHostTitle(const std::string& name) {
  return FoldName(name).find("主持人") != std::string::npos;
}

}  // namespace zovavir
