/*
 * Checks how CFStringCompare orders text under different option flags. Table rows go through one
 * parameterized test that builds both strings from UTF-8 and compares them in each direction, so a
 * row states one result and implies its mirror. The rows set plain code point order, case folding
 * and localized order apart; in the last, accents and case count after the letters. Separate tests
 * cover null arguments and use the comparison as a sort predicate.
 */
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CFTestSupport.h"

namespace {

constexpr CFOptionFlags kIgnoreCase = kCFCompareCaseInsensitive;
constexpr CFOptionFlags kLocalized = kCFCompareLocalized;
// Case is dropped and accents decide between strings whose letters match, so "WAVE" equals "wave"
// but "Ete" still precedes its accented form.
constexpr CFOptionFlags kNameOrder = kCFCompareLocalized | kCFCompareCaseInsensitive;

struct CompareCase {
    const char* name;
    const char* first;
    const char* second;
    CFOptionFlags options;
    CFComparisonResult expected;
};

void PrintTo(const CompareCase& c, std::ostream* out) { *out << c.name; }

class Compare : public testing::TestWithParam<CompareCase> {};

TEST_P(Compare, OrdersBothWays)
{
    const CompareCase& c = GetParam();
    CFHolder<CFStringRef> first = MakeString(c.first);
    CFHolder<CFStringRef> second = MakeString(c.second);
    // CFStringCompare accepts null, so a literal that failed to decode would be compared as null
    // instead of being reported. Stopping here keeps such a row from passing by accident.
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(CFStringCompare(first.get(), second.get(), c.options), c.expected);
    // The results are -1, 0 and 1, so negation swaps less and greater and leaves equal unchanged.
    EXPECT_EQ(CFStringCompare(second.get(), first.get(), c.options), -c.expected);
}

// Several rows tell apart rules that agree on simpler text. U+FFFD must precede U+1F600, though
// the latter's first UTF-16 unit, D83D, is smaller than FFFD. In localized order "wave" precedes
// "Wavf" because e before f outweighs the capital. The last two rows share their text: by code
// point the accented alpha sorts first, while localized order matches the alphas and lets omega
// against beta decide. A letter that could extend a hex escape is itself escaped, as in \x44 after
// \x93.
INSTANTIATE_TEST_SUITE_P(
    Table, Compare,
    testing::Values(
        CompareCase{"same", "aiff", "aiff", 0, kCFCompareEqualTo},
        CompareCase{"caseMatters", "AIFF", "aiff", 0, kCFCompareLessThan},
        CompareCase{"asciiIgnoringCase", "AIFF", "aiff", kIgnoreCase, kCFCompareEqualTo},
        CompareCase{"latin1IgnoringCase", "\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9", kIgnoreCase, kCFCompareEqualTo},
        CompareCase{"latin1ThornAndYDiaeresis", "\xC3\x9E\xC5\xB8", "\xC3\xBE\xC3\xBF", kIgnoreCase, kCFCompareEqualTo},
        CompareCase{"latinExtendedAIgnoringCase", "\xC5\x81\xC3\x93\x44\xC5\xB9", "\xC5\x82\xC3\xB3\x64\xC5\xBA",
                    kIgnoreCase, kCFCompareEqualTo},
        CompareCase{"latinExtendedBIgnoringCase", "\xC7\x85\xC9\x83\xC8\xA0", "\xC7\x86\xC6\x80\xC6\x9E", kIgnoreCase,
                    kCFCompareEqualTo},
        CompareCase{"greekIgnoringCase", "\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x99\xCE\x91",
                    "\xCF\x83\xCE\xBF\xCF\x86\xCE\xB9\xCE\xB1", kIgnoreCase, kCFCompareEqualTo},
        CompareCase{"greekFinalSigma", "\xCE\xA3", "\xCF\x82", kIgnoreCase, kCFCompareEqualTo},
        CompareCase{"cyrillicIgnoringCase", "\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2",
                    "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", kIgnoreCase, kCFCompareEqualTo},
        CompareCase{"cyrillicYoAndUkrainianYi", "\xD0\x81\xD0\x87", "\xD1\x91\xD1\x97", kIgnoreCase, kCFCompareEqualTo},
        CompareCase{"accentStillMatters", "ete", "\xC3\xA9t\xC3\xA9", kIgnoreCase, kCFCompareLessThan},
        CompareCase{"differentLetters", "abc", "abd", kIgnoreCase, kCFCompareLessThan},
        CompareCase{"prefixFirst", "ab", "abc", 0, kCFCompareLessThan},
        CompareCase{"emptyFirst", "", "a", kNameOrder, kCFCompareLessThan},
        CompareCase{"backwardsKeepsOrder", "abc", "abd", kCFCompareBackwards, kCFCompareLessThan},
        CompareCase{"byCodePoint", "z", "\xC3\xA9", 0, kCFCompareLessThan},
        CompareCase{"beyondBasicPlaneByCodePoint", "\xEF\xBF\xBD", "\xF0\x9F\x98\x80", 0, kCFCompareLessThan},
        CompareCase{"localizedAccentAfterBase", "\xC3\xA9t\xC3\xA9", "f", kNameOrder, kCFCompareLessThan},
        CompareCase{"localizedPlainBeforeAccent", "Ete", "\xC3\xA9t\xC3\xA9", kNameOrder, kCFCompareLessThan},
        CompareCase{"localizedLettersBeforeAccents", "\xC3\xA9ta", "etb", kNameOrder, kCFCompareLessThan},
        CompareCase{"localizedIgnoringCase", "WAVE", "wave", kNameOrder, kCFCompareEqualTo},
        CompareCase{"localizedUppercaseFirst", "Wave", "wave", kLocalized, kCFCompareLessThan},
        CompareCase{"localizedCaseAfterLetters", "wave", "Wavf", kLocalized, kCFCompareLessThan},
        CompareCase{"greekAccentByCodePoint", "\xCE\x86\xCF\x89", "\xCE\xB1\xCE\xB2", kIgnoreCase, kCFCompareLessThan},
        CompareCase{"localizedGreekAccentAfterBase", "\xCE\x86\xCF\x89", "\xCE\xB1\xCE\xB2", kNameOrder,
                    kCFCompareGreaterThan}),
    [](const testing::TestParamInfo<CompareCase>& test) { return std::string(test.param.name); });

TEST(Compare, NullComesFirst)
{
    CFHolder<CFStringRef> a = MakeString("a");
    EXPECT_EQ(CFStringCompare(nullptr, nullptr, 0), kCFCompareEqualTo);
    // Null sorts before a real string in either argument position, and equals another null.
    EXPECT_EQ(CFStringCompare(nullptr, a.get(), kNameOrder), kCFCompareLessThan);
    EXPECT_EQ(CFStringCompare(a.get(), nullptr, kNameOrder), kCFCompareGreaterThan);
}

TEST(Compare, NameOrderSortsFileTypeNames)
{
    std::vector<std::string> names = {"Wave", "MPEG-4 Audio", "AIFF", "aifc", "\xC3\x89mile", "CAF", "Ecco", "ac3"};
    std::vector<CFHolder<CFStringRef>> strings;
    for (const std::string& name : names)
        strings.push_back(MakeString(name));
    // std::sort needs a strict ordering, so equal strings must yield false; testing for
    // kCFCompareLessThan does that. No two names here compare equal, which leaves one possible
    // result even though the sort is not stable.
    std::sort(strings.begin(), strings.end(), [](const CFHolder<CFStringRef>& a, const CFHolder<CFStringRef>& b) {
        return CFStringCompare(a.get(), b.get(), kNameOrder) == kCFCompareLessThan;
    });
    std::vector<std::string> sorted;
    for (const auto& string : strings)
        sorted.push_back(TextOf(string.get()));
    EXPECT_EQ(sorted,
              (std::vector<std::string>{"ac3", "aifc", "AIFF", "CAF", "Ecco", "\xC3\x89mile", "MPEG-4 Audio", "Wave"}));
}

}  // namespace
