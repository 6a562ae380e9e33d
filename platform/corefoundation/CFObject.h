// The header every core object starts with: a kind and an atomic reference
// count. Objects are plain structs whose first member is this header, so a
// CFTypeRef converts to the header and back without knowing the kind.
#pragma once

#include <atomic>
#include <type_traits>

#include "CFServices.h"

enum class CFObjectKind : unsigned char { String, Array, URL, RunLoop };

struct CFObject {
    std::atomic<long> references;
    CFObjectKind kind;
    bool immortal;  // constants: retain and release leave them alone
};

inline CFObject* CFObjectHeader(CFTypeRef object) { return reinterpret_cast<CFObject*>(const_cast<void*>(object)); }

// Called by each kind's constructor and destructor; lets tests see that
// everything created was freed.
void CFObjectCountCreated();
void CFObjectCountDestroyed();
long CFObjectLiveCount();

// Each kind frees its own objects when the last reference goes.
void CFStringDestroy(CFObject* object);
void CFArrayDestroy(CFObject* object);
void CFURLDestroy(CFObject* object);
void CFRunLoopDestroy(CFObject* object);
