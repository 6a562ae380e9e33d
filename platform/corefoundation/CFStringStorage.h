// What a string object holds: UTF-16 units, not zero-terminated.
#pragma once

#include "corefoundation/CFObject.h"

struct CFStringObject {
    CFObject header;
    const char16_t* units;  // owned, except in constant strings
    CFIndex length;
};
static_assert(std::is_standard_layout<CFStringObject>::value, "the header must sit at the start");

// A new string with one reference holding a copy of length units.
CFStringRef CFStringCreateWithUnits(const char16_t* units, CFIndex length);

// True when both hold the same units (both null counts as equal).
bool CFStringEqual(CFStringRef first, CFStringRef second);
