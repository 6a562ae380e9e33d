/*
 * Fixed arrays of counted objects: creation copies the pointers and retains each one, and the
 * array's own last release hands those references back through CFArrayDestroy.
 */
#include <vector>

#include "corefoundation/CFObject.h"

struct CFArrayObject {
    CFObject header;
    std::vector<const void*> values;  // each holds one reference
};
static_assert(std::is_standard_layout<CFArrayObject>::value, "the header must sit at the start");

CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex count)
{
    // A null values pointer is accepted only with a count of zero, which gives an empty array.
    if (count < 0 || (count > 0 && values == nullptr))
        return nullptr;
    CFArrayObject* array = new CFArrayObject{{{1}, CFObjectKind::Array, false}, {}};
    CFObjectCountCreated();
    array->values.reserve(static_cast<size_t>(count));
    for (CFIndex i = 0; i < count; ++i)
        array->values.push_back(CFRetain(values[i]));
    return array;
}

void CFArrayDestroy(CFObject* object)
{
    CFArrayObject* array = reinterpret_cast<CFArrayObject*>(object);
    // Releasing an element may destroy it in turn, so nested arrays unwind recursively.
    for (const void* value : array->values)
        CFRelease(value);
    delete array;
    CFObjectCountDestroyed();
}

CFIndex CFArrayGetCount(CFArrayRef array) { return array == nullptr ? 0 : static_cast<CFIndex>(array->values.size()); }

const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index)
{
    // A null result can also be a stored null element, since CFRetain passes null through.
    if (array == nullptr || index < 0 || index >= static_cast<CFIndex>(array->values.size()))
        return nullptr;
    return array->values[static_cast<size_t>(index)];
}
