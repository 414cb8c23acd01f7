/*
 * Tests the text helpers and the FirstPositions index against tables of inputs and expected
 * results. Helper picks which cleaning function a row exercises, Apply dispatches to it, and each
 * table test loops over its rows, naming the row and the UTF-8 form of input and result when a
 * check fails. The remaining tests check case folding, UTF-8 conversion, first-position lookup and
 * Spanish list joining directly.
 */
#include "text/text.h"

#include <gtest/gtest.h>

namespace brivasto {
namespace {

// Which cleaning helper a row of kHelperCases runs.
enum class Helper { kTrim, kTrimLeading, kTrimTrailing, kUpperOnly, kInitials };

struct HelperCase {
  Helper helper;
  std::u16string text;
  std::u16string want;
};

std::u16string Apply(Helper helper, std::u16string_view text) {
  switch (helper) {
    case Helper::kTrim:
      return TrimBlanks(text);
    case Helper::kTrimLeading:
      return TrimLeadingBlanks(text);
    case Helper::kTrimTrailing:
      return TrimTrailingBlanks(text);
    case Helper::kUpperOnly:
      return UpperLettersOnly(text);
    case Helper::kInitials:
      return InitialsAfterBlanks(text);
  }
  // Every enumerator returns above; this keeps each path returning a value.
  return {};
}

// Example: "Ciencias  Naturales" gives " N" because the second blank of the run follows the first,
// so a blank is taken before the N.
const HelperCase kHelperCases[] = {
    {Helper::kTrim, u"", u""},
    {Helper::kTrim, u"   ", u""},
    {Helper::kTrim, u" Matemáticas  ", u"Matemáticas"},
    {Helper::kTrim, u"Lengua  Castellana", u"Lengua  Castellana"},
    {Helper::kTrim, u"\tHistoria ", u"\tHistoria"},
    {Helper::kTrim, u"\u00A0Física\u00A0", u"\u00A0Física\u00A0"},
    {Helper::kTrimLeading, u"  1ESO ", u"1ESO "},
    {Helper::kTrimTrailing, u"  1ESO ", u"  1ESO"},
    {Helper::kUpperOnly, u"Educación Física", u"EF"},
    {Helper::kUpperOnly, u"ÁLGEBRA 2", u"LGEBRA"},
    {Helper::kUpperOnly, u"matemáticas", u""},
    {Helper::kInitials, u"Lengua Castellana y Literatura", u"CyL"},
    {Helper::kInitials, u"Música", u""},
    {Helper::kInitials, u"Historia ", u""},
    {Helper::kInitials, u" Música", u"M"},
    {Helper::kInitials, u"Ciencias  Naturales", u" N"},
    {Helper::kInitials, u"", u""},
};

TEST(TextHelpers, TableOfCases) {
  int row = 0;
  for (const auto& c : kHelperCases) {
    // The result is recomputed here only to show it in the failure message.
    EXPECT_EQ(Apply(c.helper, c.text), c.want)
        << "row " << row << ": '" << ToUtf8(c.text) << "' gave '" << ToUtf8(Apply(c.helper, c.text))
        << "'";
    ++row;
  }
}

struct RightmostCase {
  std::u16string text;
  std::int32_t count;
  std::u16string want;
};
// Rows cover a count below, above and equal to the length, zero, a negative count and an empty
// text.
const RightmostCase kRightmostCases[] = {
    {u"1ESO-D", 1, u"D"}, {u"ABC", 5, u"ABC"}, {u"ABC", 3, u"ABC"},
    {u"ABC", 0, u""},     {u"", 1, u""},       {u"ABC", -2, u""},
};

TEST(RightmostChars, TableOfCases) {
  for (const auto& c : kRightmostCases) {
    EXPECT_EQ(RightmostChars(c.text, c.count), c.want) << "'" << ToUtf8(c.text) << "', " << c.count;
  }
}

TEST(EqualIgnoringCase, FoldsLettersButKeepsAccents) {
  EXPECT_TRUE(EqualIgnoringCase(u"JG", u"jg"));
  EXPECT_TRUE(EqualIgnoringCase(u"Á", u"á"));
  EXPECT_TRUE(EqualIgnoringCase(u"2BACH ", u"2bach "));
  // Full folding maps ß to "ss", so texts of different lengths can still be equal.
  EXPECT_TRUE(EqualIgnoringCase(u"Straße", u"STRASSE"));
  EXPECT_FALSE(EqualIgnoringCase(u"a", u"á"));
  // Blanks are compared as they are; nothing is trimmed first.
  EXPECT_FALSE(EqualIgnoringCase(u"2BACH ", u"2BACH"));
}

TEST(Utf8, RoundTripsAndReplacesIllFormedInput) {
  const std::u16string text = u"Ñandú € 𝄞";
  EXPECT_EQ(FromUtf8(ToUtf8(text)), text);
  // The literal is split so the escape ends at FF; in "\xFFb" the b would be read as one more hex
  // digit.
  EXPECT_EQ(FromUtf8("a\xFF"
                     "b"),
            u"a\uFFFDb");
}

// The first position of each text, as a scan from the start finds it; also
// when many texts share a slot's neighbourhood.
TEST(FirstPositions, FindsTheFirstOccurrence) {
  // The repeats of "b" and "a" at 3 and 4 must not replace their first positions 0 and 1; the
  // empty text is an ordinary key.
  std::vector<std::u16string> texts = {u"b", u"a", u"", u"b", u"a", u"c"};
  // The numerals 0 to 2999 appear twice, so numeral i first sits at position 6 + i and the second
  // copies check that the first occurrence wins.
  for (int i = 0; i < 5000; ++i) texts.push_back(DecimalText(i % 3000));
  const FirstPositions first(texts);
  EXPECT_EQ(first.Find(u"a"), 1u);
  EXPECT_EQ(first.Find(u"b"), 0u);
  EXPECT_EQ(first.Find(u""), 2u);
  EXPECT_EQ(first.Find(u"c"), 5u);
  EXPECT_EQ(first.Find(u"d"), std::nullopt);
  EXPECT_EQ(first.Find(u"B"), std::nullopt);
  for (int i = 0; i < 3000; i += 7) EXPECT_EQ(first.Find(DecimalText(i)), 6u + i);
  // i % 3000 never exceeds 2999, so "3000" is absent.
  EXPECT_EQ(first.Find(u"3000"), std::nullopt);
  const std::vector<std::u16string> none;
  EXPECT_EQ(FirstPositions(none).Find(u"a"), std::nullopt);
}

// How messages name values and list them.
TEST(ListText, JoinsAsSpanishDoes) {
  // One list of each length from 0 to 3, covering the empty, single, pair and comma forms.
  const std::vector<std::vector<std::string>> lists = {{}, {"A"}, {"A", "B"}, {"A", "B", "C"}};
  const std::string want[] = {"", "A", "A y B", "A, B y C"};
  for (std::size_t i = 0; i < lists.size(); ++i) EXPECT_EQ(ListText(lists[i]), want[i]) << i;
  EXPECT_EQ(Quoted(u"Música"), "\"Música\"");
}

}  // namespace
}  // namespace brivasto
