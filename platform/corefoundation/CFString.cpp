/*
 * Creates, compares and exports strings of UTF-16 units. Creation from UTF-8 text or from a range
 * of another string ends in CFStringCreateWithUnits, which copies, so a new string never shares
 * its buffer with its source. Lengths and ranges count units, so a character beyond the basic
 * plane counts as two.
 */
#include <algorithm>
#include <cstring>
#include <string>

#include "corefoundation/CFStringStorage.h"
#include "corefoundation/Utf8.h"

CFStringRef CFStringCreateWithUnits(const char16_t* units, CFIndex length)
{
    // An empty string still owns a one-unit buffer, which CFStringDestroy frees like any other.
    char16_t* copy = new char16_t[length > 0 ? size_t(length) : 1];
    std::copy(units, units + length, copy);
    CFStringObject* string = new CFStringObject{{{1}, CFObjectKind::String, false}, copy, length};
    CFObjectCountCreated();
    return string;
}

void CFStringDestroy(CFObject* object)
{
    CFStringObject* string = reinterpret_cast<CFStringObject*>(object);
    delete[] string->units;
    delete string;
    CFObjectCountDestroyed();
}

bool CFStringEqual(CFStringRef first, CFStringRef second)
{
    if (first == second)
        return true;
    if (first == nullptr || second == nullptr)
        return false;
    return first->length == second->length && std::equal(first->units, first->units + first->length, second->units);
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text, CFStringEncoding encoding)
{
    if (text == nullptr || encoding != kCFStringEncodingUTF8)
        return nullptr;
    std::u16string units;
    if (!Utf8Decode(text, units))
        return nullptr;
    return CFStringCreateWithUnits(units.data(), static_cast<CFIndex>(units.size()));
}

CFIndex CFStringGetLength(CFStringRef string) { return string == nullptr ? 0 : string->length; }

CFStringRef CFStringCreateWithSubstring(CFAllocatorRef, CFStringRef string, CFRange range)
{
    // Comparing with what is left after location avoids the overflow that location + length could
    // cause. In a string of 5 units, location 3 allows up to 2 units and location 5 only an empty
    // range. A range may split a surrogate pair; CFStringGetCString then fails on the result.
    if (string == nullptr || range.location < 0 || range.length < 0 || range.location > string->length ||
        range.length > string->length - range.location) {
        return nullptr;
    }
    return CFStringCreateWithUnits(string->units + range.location, range.length);
}

Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize, CFStringEncoding encoding)
{
    if (buffer == nullptr || bufferSize <= 0)
        return false;
    // Cleared early so that each failure below leaves an empty C string.
    buffer[0] = '\0';
    if (string == nullptr || encoding != kCFStringEncodingUTF8)
        return false;
    std::string text;
    if (!Utf8Encode(string->units, string->length, text))
        return false;
    // The terminator needs a byte too: 4 bytes of text take a buffer of 5. Text that does not fit
    // is refused, not truncated.
    if (static_cast<CFIndex>(text.size()) >= bufferSize)
        return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}
