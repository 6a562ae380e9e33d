/*
 * Finds one string inside another by comparing UTF-16 units at each possible position, from the
 * front or from the back. For a case-insensitive search both strings are folded into copies first,
 * so the comparison itself is always exact.
 */
#include <vector>

#include "corefoundation/CFStringStorage.h"
#include "corefoundation/UnicodeTables.h"

namespace {

// Folding maps basic-plane units to basic-plane units, so folded text keeps
// its length and a match's range holds for the original text too.
char16_t FoldUnit(char16_t unit)
{
    // Half of a surrogate pair is no character by itself, so characters beyond the basic plane
    // match only exactly.
    if (unit >= 0xD800 && unit <= 0xDFFF)
        return unit;
    return static_cast<char16_t>(UnicodeFoldCase(unit));
}

std::vector<char16_t> Units(CFStringRef string, bool fold)
{
    std::vector<char16_t> units(string->units, string->units + string->length);
    if (fold) {
        for (char16_t& unit : units)
            unit = FoldUnit(unit);
    }
    return units;
}

// The caller must ensure that at + what.size() does not exceed text.size(); there is no bounds
// check here.
bool MatchesAt(const std::vector<char16_t>& text, const std::vector<char16_t>& what, size_t at)
{
    for (size_t i = 0; i < what.size(); ++i) {
        if (text[at + i] != what[i])
            return false;
    }
    return true;
}

}  // namespace

CFRange CFStringFind(CFStringRef string, CFStringRef what, CFOptionFlags options)
{
    CFRange none = CFRangeMake(kCFNotFound, 0);
    // An empty search string counts as not found. Refusing a longer one keeps the unsigned
    // subtraction for last from wrapping.
    if (string == nullptr || what == nullptr || what->length == 0 || what->length > string->length)
        return none;
    bool fold = (options & kCFCompareCaseInsensitive) != 0;
    std::vector<char16_t> text = Units(string, fold);
    std::vector<char16_t> needle = Units(what, fold);
    size_t last = text.size() - needle.size();
    if (options & kCFCompareBackwards) {
        // The test comes before the decrement, so with last = 2 the body sees 2, 1, 0 and the
        // unsigned index never wraps inside it.
        for (size_t at = last + 1; at-- > 0;) {
            if (MatchesAt(text, needle, at))
                return CFRangeMake(static_cast<CFIndex>(at), what->length);
        }
    } else {
        for (size_t at = 0; at <= last; ++at) {
            if (MatchesAt(text, needle, at))
                return CFRangeMake(static_cast<CFIndex>(at), what->length);
        }
    }
    return none;
}
