// Standard input, or any descriptor that cannot be read at an offset (a
// pipe), kept as a file that can: a thread of its own copies what arrives
// into a temporary file that has no name, so that nothing is left behind
// however the process ends, and readers follow the copy as it grows.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "AudioTypes.h"
#include "PlatformStatus.h"

class InputSpool {
public:
    // Starts copying what fd gives, from where it stands to its end, into
    // a new unlinked file in $TMPDIR (or /tmp). fd stays the caller's and
    // must stay open while the spool lives.
    static OSStatus Start(int fd, std::unique_ptr<InputSpool>* out);
    // Stops the copy where it is and closes the spool's file.
    ~InputSpool();
    InputSpool(const InputSpool&) = delete;
    InputSpool& operator=(const InputSpool&) = delete;

    // The spool's file, for reading at offsets; the spool keeps it.
    int File() const { return file_; }
    // Waits until the file holds at least `bytes` bytes or the input has
    // ended; the bytes it holds then.
    UInt64 WaitFor(UInt64 bytes);
    // Waits for the end of the input: 0, or the status of the read or
    // write that failed (the file keeps what came before).
    OSStatus WaitForEnd();
    bool Ended();

private:
    InputSpool(int input, int file, int stopRead, int stopWrite);
    void Copy();

    int input_;
    int file_;
    int stopRead_, stopWrite_;  // a pipe that wakes the copy to stop it
    std::mutex mutex_;
    std::condition_variable grew_;
    UInt64 held_ = 0;
    bool ended_ = false;
    OSStatus status_ = kPlatformNoErr;
    std::thread thread_;
};
