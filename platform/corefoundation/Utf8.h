// Strict UTF-8 <-> UTF-16 conversion.
#pragma once

#include <string>

// Appends the UTF-16 form of the zero-terminated text to out. False for
// anything that is not well-formed UTF-8: stray continuation bytes, overlong
// forms, encoded surrogates, values above U+10FFFF, truncated sequences.
bool Utf8Decode(const char* text, std::u16string& out);

// Appends the UTF-8 form of length units to out; false when they hold an
// unpaired surrogate, which has no UTF-8 form.
bool Utf8Encode(const char16_t* units, long length, std::string& out);

// The code point at units[index], advancing index past it. An unpaired
// surrogate comes back as itself.
char32_t Utf16Next(const char16_t* units, long length, long& index);
