/*
 * Walks the code from its highest byte down, so 0x61766331 reads avc1.
 */
#include "FourCCText.h"

std::string FourCCText(std::uint32_t code)
{
    static const char kHexDigits[] = "0123456789abcdef";
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = static_cast<unsigned char>(code >> shift);
        // Escaping the backslash keeps a literal one distinct from an escape; byte 0x0A becomes
        // \x0a.
        if (byte >= 0x20 && byte <= 0x7E && byte != '\\') {
            text += char(byte);
        } else {
            text += "\\x";
            text += kHexDigits[byte >> 4];
            text += kHexDigits[byte & 0xF];
        }
    }
    return text;
}
