// The rules both sides of the server apply to names and room numbers.
#include "zovavir/text_rules.h"

#include <gtest/gtest.h>

namespace {

using zovavir::NameCheck;

// Runs CheckName over a table in which each row stands for one rule. Byte escapes spell the
// special characters, so a row shows exactly which bytes arrive, malformed UTF-8 included.
TEST(TextRules, NamesTable) {
  struct Case {
    const char* what;
    std::string raw;
    NameCheck want;
    std::string kept;  // the trimmed name, for the good ones
  };
  // The default limit counts bytes, not characters: 64 pass and 65 do not, so 22 ideographs of
  // three bytes each, 66 bytes, would be too long. Names made of fillers or wide blanks are
  // expected as kEmpty rather than kInvalid, because their characters are allowed but show
  // nothing. The filler beside a letter stays in the returned name, since folding serves only the
  // check.
  const std::vector<Case> cases = {
      {"plain", "Alice", NameCheck::kOk, "Alice"},
      {"Chinese, blanks around", "  张三 \t", NameCheck::kOk, "张三"},
      {"inner blank and punctuation", "Dr. Li (QA) & co", NameCheck::kOk, "Dr. Li (QA) & co"},
      {"emoji", "Bob \xF0\x9F\x98\x80", NameCheck::kOk, "Bob \xF0\x9F\x98\x80"},
      {"64 bytes", std::string(64, 'a'), NameCheck::kOk, std::string(64, 'a')},
      {"empty", "", NameCheck::kEmpty, ""},
      {"blanks only", " \r\n\t ", NameCheck::kEmpty, ""},
      {"65 bytes", std::string(65, 'a'), NameCheck::kTooLong, ""},
      {"C0 control",
       std::string("a\x01"
                   "b"),
       NameCheck::kInvalid, ""},
      {"inner line break", "a\nb", NameCheck::kInvalid, ""},
      {"DEL", "a\x7F", NameCheck::kInvalid, ""},
      {"C1 control", "a\xC2\x85", NameCheck::kInvalid, ""},
      {"line separator", "a\xE2\x80\xA8", NameCheck::kInvalid, ""},
      {"paragraph separator", "a\xE2\x80\xA9", NameCheck::kInvalid, ""},
      {"right-to-left override",
       "a\xE2\x80\xAE"
       "b",
       NameCheck::kInvalid, ""},
      {"first strong isolate", "a\xE2\x81\xA8", NameCheck::kInvalid, ""},
      {"right-to-left mark (turns nothing after it around)", "a\xE2\x80\x8F", NameCheck::kOk,
       "a\xE2\x80\x8F"},
      {"Arabic letter mark", "a\xD8\x9C", NameCheck::kOk, "a\xD8\x9C"},
      {"stray continuation byte", "a\x80", NameCheck::kInvalid, ""},
      {"cut sequence", "\xE5\xBC", NameCheck::kInvalid, ""},
      {"overlong slash", "\xC0\xAF", NameCheck::kInvalid, ""},
      {"surrogate", "\xED\xA0\x80", NameCheck::kInvalid, ""},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", NameCheck::kInvalid, ""},
      {"markup", "<b>x</b>", NameCheck::kInvalid, ""},
      {"a lone angle", "a>b", NameCheck::kInvalid, ""},
      {"Hangul fillers only", "\xE3\x85\xA4\xE3\x85\xA4", NameCheck::kEmpty, ""},
      {"halfwidth filler and zero-width space", "\xEF\xBE\xA0\xE2\x80\x8B", NameCheck::kEmpty, ""},
      {"ideographic spaces", "\xE3\x80\x80\xE3\x80\x80", NameCheck::kEmpty, ""},
      {"soft hyphen and word joiner", "\xC2\xAD\xE2\x81\xA0", NameCheck::kEmpty, ""},
      {"a filler beside a letter", "\xE3\x85\xA4" "A", NameCheck::kOk, "\xE3\x85\xA4" "A"},
  };
  for (const auto& c : cases) {
    // The start value would show up if CheckName accepted a name without writing it. For refused
    // names the output is not compared, so the empty last field of those rows makes no statement
    // about it.
    std::string kept = "untouched";
    EXPECT_EQ(zovavir::CheckName(c.raw, &kept), c.want) << c.what;
    if (c.want == NameCheck::kOk) {
      EXPECT_EQ(kept, c.kept) << c.what;
    }
  }
  // The signalling side's log-on names are at most 15 bytes.
  EXPECT_EQ(zovavir::CheckName(std::string(16, 'a'), nullptr, 15), NameCheck::kTooLong);
}

// Covers the host's title, which counts wherever it stands in the folded name, and room numbers,
// which come back as eleven digits or as an empty string.
TEST(TextRules, TheHostsTitleAndRoomNumbers) {
  for (const char* claim : {"主持人", "张三(主持人)", " 主持人 "})
    EXPECT_TRUE(zovavir::ClaimsHostTitle(claim)) << claim;
  // Part of the title, its translation, or its characters in another order are no claim.
  for (const char* plain : {"主持", "Host", "人主持"})
    EXPECT_FALSE(zovavir::ClaimsHostTitle(plain)) << plain;
  // Look-alikes: the title with something invisible inside, or with a compatibility or radical
  // form of one of its ideographs.
  const std::pair<const char*, std::string> alikes[] = {
      {"zero-width space", "主\u200B持人"},
      {"zero-width non-joiner", "主持\u200C人"},
      {"zero-width joiner", "主\u200D持人"},
      {"word joiner", "主持\u2060人"},
      {"byte order mark", "主\uFEFF持人"},
      {"soft hyphen", "主\u00AD持人"},
      {"variation selector", "主\uFE0F持人"},
      {"variation selector supplement", "主持\U000E0100人"},
      {"left-to-right mark", "主\u200E持人"},
      {"right-to-left mark", "主持\u200F人"},
      {"Arabic letter mark", "主\u061C持人"},
      {"Kangxi radical", "主持\u2F08"},
      {"person radical at the side", "主持\u2E85"},
      {"fullwidth parentheses around", "\uFF08主持人\uFF09"},
  };
  // Folding has to bring each of these back to the plain title. Invisible characters are dropped,
  // the Kangxi radical is mapped by NFKC, and the side radical U+2E85 needs the separate
  // replacement in PlainIdeograph.
  for (const auto& [what, name] : alikes) {
    EXPECT_TRUE(zovavir::ClaimsHostTitle(name)) << what;
    // Such a name still passes the name rules: only the host may carry it.
    EXPECT_EQ(zovavir::CheckName(name, nullptr), NameCheck::kOk) << what;
  }
  // The two bytes open a three-byte sequence that never ends; FoldName gives nothing back rather
  // than a partly folded name.
  EXPECT_EQ(zovavir::FoldName("\xE5\xBC"), "") << "cut sequence";

  // Leading zeros go before the length is judged, so fifteen digits can pass while 123456789012,
  // with twelve significant ones, fails. 52498995 has eight digits and gets three zeros in front;
  // 0 loses its only digit and is filled up to eleven zeros.
  const std::pair<std::string, std::string> numbers[] = {{"00052498995", "00052498995"},
                                                         {"52498995", "00052498995"},
                                                         {" 52498995\r\n", "00052498995"},
                                                         {"000000052498995", "00052498995"},
                                                         {"0", "00000000000"},
                                                         {"12345678901", "12345678901"},
                                                         {"123456789012", ""},
                                                         {"", ""},
                                                         {"5249 8995", ""},
                                                         {"-52498995", ""},
                                                         {"0x1F", ""}};
  for (const auto& [text, want] : numbers)
    EXPECT_EQ(zovavir::NormalizeRoomNumber(text), want) << "'" << text << "'";
}

}  // namespace
