/*
 * Maps characters by binary search in two tables from UnicodeTables.inc. The fold runs must be
 * sorted by first and the base letters by character, or lookups miss; a character that is not
 * found comes back unchanged.
 */
#include "corefoundation/UnicodeTables.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace {

// Characters first, first + stride, ... last all fold to themselves + delta.
struct FoldRun {
    std::uint16_t first;
    std::uint16_t last;
    std::int32_t delta;
    std::uint8_t stride;
};

struct BaseLetter {
    std::uint16_t character;
    std::uint16_t base;
};

#include "UnicodeTables.inc"

}  // namespace

char32_t UnicodeFoldCase(char32_t c)
{
    if (c > 0xFFFF)
        return c;
    // This finds the first run that starts after c, so only the run before it can contain c.
    const FoldRun* run = std::upper_bound(std::begin(kFoldRuns), std::end(kFoldRuns), c,
                                          [](char32_t value, const FoldRun& r) { return value < r.first; });
    if (run == std::begin(kFoldRuns))
        return c;
    --run;
    // With first 0x100 and stride 2, a run takes in 0x102 but skips 0x101.
    if (c > run->last || (c - run->first) % run->stride != 0)
        return c;
    // Signed arithmetic, because delta may be negative.
    return static_cast<char32_t>(static_cast<std::int32_t>(c) + run->delta);
}

char32_t UnicodeBaseLetter(char32_t c)
{
    if (c > 0xFFFF)
        return c;
    const BaseLetter* entry = std::lower_bound(std::begin(kBaseLetters), std::end(kBaseLetters), c,
                                               [](const BaseLetter& b, char32_t value) { return b.character < value; });
    if (entry == std::end(kBaseLetters) || entry->character != c)
        return c;
    return entry->base;
}
