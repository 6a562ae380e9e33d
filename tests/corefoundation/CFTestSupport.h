// Small helpers shared by the core object tests.
#pragma once

#include <memory>
#include <string>
#include <type_traits>

#include "CFServices.h"

struct CFReleaser {
    void operator()(const void* object) const { CFRelease(object); }
};

// Owns one reference; releases it when it goes.
template <typename Ref>
using CFHolder = std::unique_ptr<std::remove_pointer_t<Ref>, CFReleaser>;

inline CFHolder<CFStringRef> MakeString(const std::string& text)
{
    return CFHolder<CFStringRef>(CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8));
}

// The string's text as UTF-8, or "<none>" when it has none to give.
inline std::string TextOf(CFStringRef string)
{
    char buffer[512];
    if (!CFStringGetCString(string, buffer, sizeof buffer, kCFStringEncodingUTF8))
        return "<none>";
    return buffer;
}
