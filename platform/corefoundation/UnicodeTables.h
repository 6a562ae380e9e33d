// Locale-independent character data for case-insensitive and localized
// string comparison. Characters outside the basic plane map to themselves.
#pragma once

// The simple case folding of c (one character to one character): 'A' -> 'a',
// 'É' -> 'é', 'Σ' and 'ς' -> 'σ', 'Ж' -> 'ж'.
char32_t UnicodeFoldCase(char32_t c);

// The letter c is built on, without its accents: 'é' -> 'e', 'Å' -> 'A',
// 'ΐ' -> 'ι', 'й' -> 'и'. Characters without such a decomposition map to
// themselves ('ø', 'ł' and 'æ' among them).
char32_t UnicodeBaseLetter(char32_t c);
