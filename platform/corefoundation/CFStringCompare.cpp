// Ordering of strings. Without kCFCompareLocalized: code point by code point,
// after case folding when kCFCompareCaseInsensitive is given. With it, the
// same in every locale, in up to three levels, the first difference deciding:
//   1. base letters, case folded ("été" sorts with "ete", before "f");
//   2. accents: the case-folded characters themselves;
//   3. letter case, by code point (only without kCFCompareCaseInsensitive).
// kCFCompareBackwards does not change the order.
#include "corefoundation/CFStringStorage.h"
#include "corefoundation/UnicodeTables.h"
#include "corefoundation/Utf8.h"

namespace {

enum class Level { Base, Accent, Exact };

char32_t Key(char32_t c, Level level)
{
    switch (level) {
    case Level::Base: return UnicodeFoldCase(UnicodeBaseLetter(UnicodeFoldCase(c)));
    case Level::Accent: return UnicodeFoldCase(c);
    case Level::Exact: break;
    }
    return c;
}

CFComparisonResult CompareAtLevel(CFStringRef first, CFStringRef second, Level level)
{
    long i = 0, j = 0;
    while (i < first->length && j < second->length) {
        char32_t a = Key(Utf16Next(first->units, first->length, i), level);
        char32_t b = Key(Utf16Next(second->units, second->length, j), level);
        if (a != b)
            return a < b ? kCFCompareLessThan : kCFCompareGreaterThan;
    }
    if (i < first->length)
        return kCFCompareGreaterThan;
    if (j < second->length)
        return kCFCompareLessThan;
    return kCFCompareEqualTo;
}

}  // namespace

CFComparisonResult CFStringCompare(CFStringRef first, CFStringRef second, CFOptionFlags options)
{
    if (first == nullptr || second == nullptr) {
        if (first == second)
            return kCFCompareEqualTo;
        return first == nullptr ? kCFCompareLessThan : kCFCompareGreaterThan;
    }
    bool caseInsensitive = (options & kCFCompareCaseInsensitive) != 0;
    if (!(options & kCFCompareLocalized)) {
        return CompareAtLevel(first, second, caseInsensitive ? Level::Accent : Level::Exact);
    }
    for (Level level : {Level::Base, Level::Accent, Level::Exact}) {
        if (level == Level::Exact && caseInsensitive)
            break;
        CFComparisonResult result = CompareAtLevel(first, second, level);
        if (result != kCFCompareEqualTo)
            return result;
    }
    return kCFCompareEqualTo;
}
