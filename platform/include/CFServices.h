// Core services: reference-counted strings, arrays and file URLs, the
// absolute clock, and a run loop per thread.
#pragma once

#include "AudioTypes.h"

typedef long CFIndex;
typedef unsigned long CFOptionFlags;
typedef UInt32 CFStringEncoding;
typedef double CFTimeInterval;
typedef CFTimeInterval CFAbsoluteTime;  // seconds since 2001-01-01 00:00:00 UTC

struct CFRange {
    CFIndex location;
    CFIndex length;
};

inline CFRange CFRangeMake(CFIndex location, CFIndex length) { return CFRange{location, length}; }

enum : CFIndex { kCFNotFound = -1 };

// Every object below starts with one reference, owned by whoever created or
// copied it; CFRelease frees it when the last reference goes.
typedef const void* CFTypeRef;
typedef const struct CFAllocatorObject* CFAllocatorRef;
typedef const struct CFStringObject* CFStringRef;
typedef const struct CFArrayObject* CFArrayRef;
typedef const struct CFURLObject* CFURLRef;
typedef struct CFRunLoopObject* CFRunLoopRef;

#define kCFAllocatorDefault static_cast<CFAllocatorRef>(nullptr)

CFTypeRef CFRetain(CFTypeRef object);  // null is refused and returned as is
void CFRelease(CFTypeRef object);      // null is ignored

// Strings hold UTF-16 text; lengths, ranges and indexes count UTF-16 units.
enum : CFStringEncoding { kCFStringEncodingUTF8 = 0x08000100 };

enum : CFOptionFlags {
    kCFCompareCaseInsensitive = 1,
    kCFCompareBackwards = 4,
    kCFCompareLocalized = 32,
};

typedef CFIndex CFComparisonResult;
enum : CFComparisonResult {
    kCFCompareLessThan = -1,
    kCFCompareEqualTo = 0,
    kCFCompareGreaterThan = 1,
};

// Null when the text is not valid UTF-8 (or the encoding is not UTF-8).
CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* text, CFStringEncoding encoding);
CFIndex CFStringGetLength(CFStringRef string);
// The first (or with kCFCompareBackwards the last) occurrence of what in
// string; {kCFNotFound, 0} when there is none.
CFRange CFStringFind(CFStringRef string, CFStringRef what, CFOptionFlags options);
CFStringRef CFStringCreateWithSubstring(CFAllocatorRef alloc, CFStringRef string, CFRange range);
CFComparisonResult CFStringCompare(CFStringRef first, CFStringRef second, CFOptionFlags options);
// Writes the text as UTF-8 with a terminating zero; false when it does not fit.
Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize, CFStringEncoding encoding);

// Arrays hold retained references to other objects.
CFArrayRef CFArrayCreate(CFAllocatorRef alloc, const void** values, CFIndex count);
CFIndex CFArrayGetCount(CFArrayRef array);
const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index);

// A file URL keeps the path's bytes exactly as given; an empty path gives null.
CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef alloc, const UInt8* path, CFIndex length,
                                                 Boolean isDirectory);
// Writes the path with a terminating zero; false when it does not fit.
Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolveAgainstBase, UInt8* buffer,
                                         CFIndex maxBufferLength);

CFAbsoluteTime CFAbsoluteTimeGetCurrent(void);

// Run loops: one per thread, created on first use. Work that other threads
// post to a run loop runs on its thread while it runs in a matching mode.
extern const CFStringRef kCFRunLoopDefaultMode;
extern const CFStringRef kCFRunLoopCommonModes;  // a set that holds the default mode

enum : SInt32 {
    kCFRunLoopRunFinished = 1,
    kCFRunLoopRunStopped = 2,
    kCFRunLoopRunTimedOut = 3,
    kCFRunLoopRunHandledSource = 4,
};

CFRunLoopRef CFRunLoopGetCurrent(void);
// Runs posted work for mode until seconds have passed, or, with
// returnAfterSourceHandled, until the first piece of work has run.
SInt32 CFRunLoopRunInMode(CFStringRef mode, CFTimeInterval seconds, Boolean returnAfterSourceHandled);
// From any thread: the loop's current run returns kCFRunLoopRunStopped; a
// loop that is not running when asked returns so from its next run, so a
// stop is never missed between two runs.
void CFRunLoopStop(CFRunLoopRef runLoop);
