/*
 * Converts between UTF-8 and UTF-16 one code point at a time, appending to the caller's string.
 * Both directions stop at the first malformed sequence and return false, and what was converted
 * before it stays in the output, so callers must discard that on failure.
 */
#include "corefoundation/Utf8.h"

namespace {

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Beyond the basic plane the value less 0x10000 has 20 bits, split over two surrogates: U+1F600
// leaves 0xF600, giving 0xD83D and 0xDE00.
void AppendUtf16(char32_t c, std::u16string& out)
{
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
}

}  // namespace

bool Utf8Decode(const char* text, std::u16string& out)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0) {
        unsigned char lead = *p;
        char32_t c;
        int extra;
        // Smallest value each sequence length may carry, so overlong forms fail.
        char32_t minimum;
        if (lead < 0x80) {
            out.push_back(lead);
            ++p;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            c = lead & 0x1F;
            extra = 1;
            minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            c = lead & 0x0F;
            extra = 2;
            minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            c = lead & 0x07;
            extra = 3;
            minimum = 0x10000;
        } else {
            return false;  // continuation byte, C0/C1 overlong lead, or F5..FF
        }
        ++p;
        for (int i = 0; i < extra; ++i, ++p) {
            if (!IsContinuation(*p))
                return false;  // also stops at the terminating zero
            // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29
            // = 0xE9.
            c = (c << 6) | (*p & 0x3F);
        }
        // The lead byte alone cannot rule these out: E0 80 80 yields 0, below its minimum of
        // 0x800; F4 90 80 80 yields 0x110000; ED A0 80 yields the surrogate 0xD800.
        if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        AppendUtf16(c, out);
    }
    return true;
}

// The caller must pass an index below length, as the first unit is read unchecked.
char32_t Utf16Next(const char16_t* units, long length, long& index)
{
    char32_t c = units[index++];
    // The index test comes before the read, so a high surrogate in last place does not read past
    // the end.
    if (c >= 0xD800 && c <= 0xDBFF && index < length && units[index] >= 0xDC00 && units[index] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (units[index++] - 0xDC00);
    }
    return c;
}

bool Utf8Encode(const char16_t* units, long length, std::string& out)
{
    long index = 0;
    while (index < length) {
        char32_t c = Utf16Next(units, length, index);
        // Utf16Next has already joined valid pairs, so a surrogate seen here has no partner.
        if (c >= 0xD800 && c <= 0xDFFF)
            return false;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return true;
}
