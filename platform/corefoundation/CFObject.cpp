/*
 * Reference counting for every kind of object: retain and release touch only the common header,
 * and the release that drops the last reference picks the destroy function by kind.
 */
#include "corefoundation/CFObject.h"

namespace {
std::atomic<long> gLiveObjects{0};
}

void CFObjectCountCreated() { gLiveObjects.fetch_add(1, std::memory_order_relaxed); }
void CFObjectCountDestroyed() { gLiveObjects.fetch_sub(1, std::memory_order_relaxed); }
long CFObjectLiveCount() { return gLiveObjects.load(std::memory_order_relaxed); }

CFTypeRef CFRetain(CFTypeRef object)
{
    if (object == nullptr)
        return nullptr;
    CFObject* header = CFObjectHeader(object);
    // Relaxed is enough, as the caller already holds a reference that keeps the object alive.
    if (!header->immortal)
        header->references.fetch_add(1, std::memory_order_relaxed);
    return object;
}

void CFRelease(CFTypeRef object)
{
    if (object == nullptr)
        return;
    CFObject* header = CFObjectHeader(object);
    if (header->immortal)
        return;
    // fetch_sub returns the count before subtracting, so 1 means this was the last reference. The
    // acquire-release order makes what other threads wrote before their releases visible to the
    // destroy function.
    if (header->references.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    switch (header->kind) {
    case CFObjectKind::String: CFStringDestroy(header); break;
    case CFObjectKind::Array: CFArrayDestroy(header); break;
    case CFObjectKind::URL: CFURLDestroy(header); break;
    case CFObjectKind::RunLoop: CFRunLoopDestroy(header); break;
    }
}
