/*
 * Checks reference counting on strings and arrays, mainly by comparing the number of live objects
 * before and after. A test notes CFObjectLiveCount first, creates and releases objects, and
 * expects the count to return to where it began. The remaining tests cover null arguments, indexes
 * out of range and bad counts, where a null or zero answer is expected.
 */
#include <climits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CFTestSupport.h"
#include "corefoundation/CFObject.h"

namespace {

TEST(References, NullIsRefusedAndIgnored)
{
    EXPECT_EQ(CFRetain(nullptr), nullptr);
    CFRelease(nullptr);
}

// Creation gives one reference and CFRetain a second, so the first release must leave the string
// readable and the second must free it.
TEST(References, LastReleaseFreesTheObject)
{
    long before = CFObjectLiveCount();
    CFStringRef string = CFStringCreateWithCString(kCFAllocatorDefault, "x", kCFStringEncodingUTF8);
    EXPECT_EQ(CFRetain(string), string);
    CFRelease(string);
    EXPECT_EQ(CFObjectLiveCount(), before + 1);
    EXPECT_EQ(TextOf(string), "x");
    CFRelease(string);
    EXPECT_EQ(CFObjectLiveCount(), before);
}

// Eight threads make 160000 balanced pairs in total. A lost update would free the string early or
// leave it alive at the end; the creating reference keeps it valid until the threads are joined.
TEST(References, CountsStayExactAcrossThreads)
{
    long before = CFObjectLiveCount();
    CFStringRef string = CFStringCreateWithCString(kCFAllocatorDefault, "shared", kCFStringEncodingUTF8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([string] {
            for (int i = 0; i < 20000; ++i) {
                CFRetain(string);
                CFRelease(string);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(TextOf(string), "shared");
    CFRelease(string);
    EXPECT_EQ(CFObjectLiveCount(), before);
}

// These releases match no retain, yet the constants must remain readable.
TEST(References, ConstantsOutliveExtraReleases)
{
    CFRelease(kCFRunLoopDefaultMode);
    CFRelease(kCFRunLoopCommonModes);
    EXPECT_EQ(TextOf(kCFRunLoopDefaultMode), "kCFRunLoopDefaultMode");
    EXPECT_EQ(TextOf(kCFRunLoopCommonModes), "kCFRunLoopCommonModes");
}

TEST(Arrays, HoldTheirOwnReferences)
{
    long before = CFObjectLiveCount();
    const void* values[] = {
        CFStringCreateWithCString(kCFAllocatorDefault, "aiff", kCFStringEncodingUTF8),
        CFStringCreateWithCString(kCFAllocatorDefault, "aif", kCFStringEncodingUTF8),
        kCFRunLoopDefaultMode,
    };
    CFArrayRef array = CFArrayCreate(kCFAllocatorDefault, values, 3);
    ASSERT_NE(array, nullptr);
    // After these two releases the array holds the only references to the strings, so the reads
    // below work only if it retained its values.
    CFRelease(values[0]);
    CFRelease(values[1]);
    ASSERT_EQ(CFArrayGetCount(array), 3);
    EXPECT_EQ(CFArrayGetValueAtIndex(array, 0), values[0]);
    EXPECT_EQ(TextOf(static_cast<CFStringRef>(CFArrayGetValueAtIndex(array, 0))), "aiff");
    EXPECT_EQ(TextOf(static_cast<CFStringRef>(CFArrayGetValueAtIndex(array, 1))), "aif");
    EXPECT_EQ(CFArrayGetValueAtIndex(array, 2), kCFRunLoopDefaultMode);
    // Two strings and the array are new; the mode constant existed before.
    EXPECT_EQ(CFObjectLiveCount(), before + 3);
    CFRelease(array);
    EXPECT_EQ(CFObjectLiveCount(), before);
}

TEST(Arrays, CanHoldArrays)
{
    long before = CFObjectLiveCount();
    CFHolder<CFStringRef> string = MakeString("inner");
    const void* innerValues[] = {string.get()};
    CFArrayRef inner = CFArrayCreate(kCFAllocatorDefault, innerValues, 1);
    const void* outerValues[] = {inner, inner};
    CFArrayRef outer = CFArrayCreate(kCFAllocatorDefault, outerValues, 2);
    // Dropping the local references leaves outer as the sole owner of the chain outer, inner,
    // string.
    CFRelease(inner);
    string.reset();
    // Inner sits in outer twice but is one object, so three objects are live. Releasing outer must
    // undo both references.
    EXPECT_EQ(CFObjectLiveCount(), before + 3);
    CFArrayRef held = static_cast<CFArrayRef>(CFArrayGetValueAtIndex(outer, 1));
    EXPECT_EQ(TextOf(static_cast<CFStringRef>(CFArrayGetValueAtIndex(held, 0))), "inner");
    CFRelease(outer);
    EXPECT_EQ(CFObjectLiveCount(), before);
}

TEST(Arrays, IndexesOutsideGiveNull)
{
    CFHolder<CFStringRef> string = MakeString("only");
    const void* values[] = {string.get()};
    CFHolder<CFArrayRef> array(CFArrayCreate(kCFAllocatorDefault, values, 1));
    // Covers one step outside either end, and the extreme values, where careless index arithmetic
    // could overflow.
    for (CFIndex index : {CFIndex(-1), CFIndex(1), CFIndex(LONG_MAX), CFIndex(LONG_MIN)}) {
        EXPECT_EQ(CFArrayGetValueAtIndex(array.get(), index), nullptr) << index;
    }
    EXPECT_EQ(CFArrayGetValueAtIndex(nullptr, 0), nullptr);
    EXPECT_EQ(CFArrayGetCount(nullptr), 0);
}

// A null values pointer is acceptable with a count of 0. The two failures are kept apart: -1 comes
// with a valid pointer, and the null pointer with a positive count.
TEST(Arrays, EmptyIsAnArrayBadCountsAreNot)
{
    CFHolder<CFArrayRef> empty(CFArrayCreate(kCFAllocatorDefault, nullptr, 0));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(CFArrayGetCount(empty.get()), 0);
    EXPECT_EQ(CFArrayGetValueAtIndex(empty.get(), 0), nullptr);
    const void* values[] = {kCFRunLoopDefaultMode};
    EXPECT_EQ(CFArrayCreate(kCFAllocatorDefault, values, -1), nullptr);
    EXPECT_EQ(CFArrayCreate(kCFAllocatorDefault, nullptr, 2), nullptr);
}

}  // namespace
