// The properties the tools carry between a queue and a file: magic cookies,
// channel layouts, and the encoder's priming and remainder frames. A failed
// read or write that matters goes to the caller's status check, with the
// caller's text: each tool passes its own way of failing.
#pragma once

#include "AudioServices.h"

// Returns for status 0; otherwise does not return (it ends the process or
// throws).
typedef void (*StatusCheck)(OSStatus status, const char* operation);

// The queue's property into the file's, when the queue has one; the file's
// write is not checked.
void CopyQueuePropertyToFile(AudioQueueRef queue, AudioQueuePropertyID queueProperty, AudioFileID file,
                             AudioFilePropertyID fileProperty, StatusCheck check, const char* getOperation);

// The file's property into the queue's, when the file has one.
void CopyFilePropertyToQueue(AudioFileID file, AudioFilePropertyID fileProperty, AudioQueueRef queue,
                             AudioQueuePropertyID queueProperty, StatusCheck check, const char* getOperation,
                             const char* setOperation);

// The encoder's priming (and, once stopped, remainder) frames into the
// file's packet table, for types that keep them; nothing when both are 0.
void CopyPrimeInfoToFile(AudioQueueRef queue, AudioFileID file);

// The file's priming and remainder frames as the trim the queue leaves
// unplayed; nothing when the file has none.
void CopyTrimToQueue(AudioFileID file, AudioQueueRef queue, StatusCheck check);
