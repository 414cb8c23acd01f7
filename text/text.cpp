/*
 * Text helpers for UTF-16 strings: trimming blanks, picking out characters, case folding with ICU,
 * ASCII-only case work, UTF-8 conversion both ways, Spanish list joining, decimal text, and
 * FirstPositions, a hash index from a text to where it first appears in a vector. The UTF-8
 * converters copy ASCII directly and hand only other characters to the ICU macros. FirstPositions
 * fills its slot table once in the constructor. The constructor and Find both use SlotOf, which
 * probes slots in turn until it reaches an empty slot or one holding the same text.
 */
#include "text/text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <cstdint>
#include <string>

namespace brivasto {
namespace {
// Only U+0020 counts as a blank, so tabs and other spaces are never trimmed.
constexpr char16_t kBlank = u' ';
}  // namespace

// Text made only of blanks, or empty text, gives an empty result.
std::u16string TrimBlanks(std::u16string_view text) {
  return TrimLeadingBlanks(TrimTrailingBlanks(text));
}

std::u16string TrimLeadingBlanks(std::u16string_view text) {
  const auto first = text.find_first_not_of(kBlank);
  return first == std::u16string_view::npos ? std::u16string() : std::u16string(text.substr(first));
}

std::u16string TrimTrailingBlanks(std::u16string_view text) {
  const auto last = text.find_last_not_of(kBlank);
  return last == std::u16string_view::npos ? std::u16string()
                                           : std::u16string(text.substr(0, last + 1));
}

// For example "ABCDE" with count 2 gives "DE". A count of zero or less gives empty text, and a
// count at or above the length gives the whole text.
std::u16string RightmostChars(std::u16string_view text, std::int32_t count) {
  if (count <= 0) return {};
  const auto wanted = static_cast<std::size_t>(count);
  if (text.size() <= wanted) return std::u16string(text);
  return std::u16string(text.substr(text.size() - wanted));
}

// Only the ASCII capitals are kept, so accented capitals such as Á are dropped along with
// everything else.
std::u16string UpperLettersOnly(std::u16string_view text) {
  std::u16string kept;
  for (const char16_t c : text) {
    if (c >= u'A' && c <= u'Z') kept.push_back(c);
  }
  return kept;
}

// For example " ab c" gives "ac". A blank in the last position has no follower and adds nothing.
std::u16string InitialsAfterBlanks(std::u16string_view text) {
  std::u16string taken;
  // Positions 1 to L - 1 (0-based: 0 to size - 2); a blank takes its follower.
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == kBlank) taken.push_back(text[i + 1]);
  }
  return taken;
}

// Each code point is folded on its own with ICU's default folding. If ICU fails, the character is
// kept exactly as it was.
std::u16string CaseFolded(std::u16string_view text) {
  std::u16string folded;
  folded.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] < 0x80) {  // ASCII folds to itself, but for the capitals A to Z
      const char16_t c = text[i++];
      folded.push_back(c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c);
      continue;
    }
    UChar32 c;
    // Advances i past one unit, or two for a surrogate pair; a lone surrogate comes back as
    // itself.
    U16_NEXT(text.data(), i, text.size(), c);
    // Full folding may turn one character into several (ß -> ss).
    UChar buffer[U16_MAX_LENGTH * 3];
    UChar one[U16_MAX_LENGTH];
    int32_t oneLength = 0;
    UBool error = false;
    U16_APPEND(one, oneLength, U16_MAX_LENGTH, c, error);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        u_strFoldCase(buffer, U16_MAX_LENGTH * 3, one, oneLength, U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status) || error) {
      folded.append(one, one + oneLength);
    } else {
      folded.append(buffer, buffer + length);
    }
  }
  return folded;
}

// Equal texts skip the cost of folding both sides.
bool EqualIgnoringCase(std::u16string_view a, std::u16string_view b) {
  return a == b || CaseFolded(a) == CaseFolded(b);
}

std::string AsciiUpper(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// Only ASCII letters are matched without case; every other byte must be identical.
bool EqualAsciiIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::u16string FromUtf8(std::string_view text) {
  // Never more code units than bytes: the result is cut to size at the end.
  std::u16string result(text.size(), u'\0');
  char16_t* out = result.data();
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t at = 0;
  while (at < length) {
    if (bytes[at] < 0x80) {  // most of it: ASCII, one unit per byte
      *out++ = bytes[at++];
      continue;
    }
    UChar32 c;
    // A malformed or truncated sequence yields U+FFFD and moves past it, so the loop always ends.
    U8_NEXT_OR_FFFD(bytes, at, length, c);
    // A code point above U+FFFF takes four UTF-8 bytes and produces two units, so the output never
    // passes the byte count.
    if (U_IS_BMP(c)) {
      *out++ = static_cast<char16_t>(c);
    } else {
      *out++ = static_cast<char16_t>(U16_LEAD(c));
      *out++ = static_cast<char16_t>(U16_TRAIL(c));
    }
  }
  result.resize(static_cast<std::size_t>(out - result.data()));
  return result;
}

std::string ToUtf8(std::u16string_view text) {
  std::string result;
  AppendUtf8(result, text);
  return result;
}

void AppendUtf8(std::string& out, std::u16string_view text) {
  out.reserve(out.size() + text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] < 0x80) {  // most of it: a run of ASCII copied in one step
      std::size_t end = i + 1;
      while (end < text.size() && text[end] < 0x80) ++end;
      const std::size_t at = out.size();
      out.resize(at + (end - i));
      char* to = out.data() + at;
      for (; i < end; ++i) *to++ = static_cast<char>(text[i]);
      continue;
    }
    UChar32 c;
    U16_NEXT(text.data(), i, text.size(), c);
    // Replacing it keeps the output valid UTF-8, and U8_APPEND_UNSAFE then writes at most four
    // bytes into the buffer.
    if (U_IS_SURROGATE(c)) c = 0xFFFD;  // a lone surrogate
    uint8_t buffer[U8_MAX_LENGTH];
    int32_t length = 0;
    U8_APPEND_UNSAFE(buffer, length, c);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
  }
}

std::string Quoted(std::u16string_view text) {
  std::string quoted = "\"";
  AppendUtf8(quoted, text);
  return quoted + "\"";
}

// For example {"a", "b", "c"} gives "a, b y c". A single item stands alone, and no items give "".
std::string ListText(std::span<const std::string> items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += i + 1 == items.size() ? " y " : ", ";
    text += items[i];
  }
  return text;
}

// The digits and the minus sign are ASCII, so each byte widens to one unit.
std::u16string DecimalText(std::int64_t value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

namespace {

std::uint64_t MixedHash(std::u16string_view text) {
  // Multiplying by an odd constant spreads the hash bits. The top 32 bits become the tag, and the
  // bits from 20 upward pick the first slot.
  return static_cast<std::uint64_t>(TextHash{}(text)) * 0x9E3779B97F4A7C15u;
}

}  // namespace

FirstPositions::FirstPositions(const std::vector<std::u16string>& texts) : texts_(texts) {
  // Each slot stores position + 1 in 32 bits, so that 0 can mark an empty slot.
  if (texts.size() >= UINT32_MAX) throw TransferError("Demasiados textos para un índice.");
  std::size_t size = 16;
  while (size < texts.size() * 2) size *= 2;
  slots_.resize(size);
  for (std::size_t position = 0; position < texts.size(); ++position) {
    const std::uint64_t hash = MixedHash(texts[position]);
    Slot& slot = slots_[SlotOf(texts[position], hash)];
    // For a duplicate text, SlotOf lands on the slot already filled, so the first position wins.
    if (slot.position == 0) {  // else an earlier position holds the text
      slot = {static_cast<std::uint32_t>(position + 1), static_cast<std::uint32_t>(hash >> 32)};
    }
  }
}

std::size_t FirstPositions::SlotOf(std::u16string_view text, std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  const auto tag = static_cast<std::uint32_t>(hash >> 32);
  // The mask only wraps correctly because the size is a power of two.
  for (std::size_t at = (hash >> 20) & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.position == 0 || (slot.tag == tag && texts_[slot.position - 1] == text)) return at;
  }
}

std::optional<std::size_t> FirstPositions::Find(std::u16string_view text) const {
  const Slot& slot = slots_[SlotOf(text, MixedHash(text))];
  if (slot.position == 0) return std::nullopt;
  // Turns the stored position + 1 back into a 0-based index.
  return slot.position - 1;
}

}  // namespace brivasto
