/*
 * Turns a descriptor that can only be read forwards into a file readable at offsets while it
 * grows. Start makes the unlinked file and a stop pipe, and the constructor launches the thread
 * that runs Copy. Copy appends what arrives and publishes the new length under the mutex; WaitFor
 * and WaitForEnd sleep on the condition variable until that length or the end is reached. The
 * destructor wakes the thread through the pipe and joins it before it closes what the thread uses.
 */
#include "audiofile/InputSpool.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "audiofile/FileAccess.h"

namespace {

std::string SpoolFolder()
{
    const char* folder = std::getenv("TMPDIR");
    return folder && *folder ? folder : "/tmp";
}

// An unnamed file where the file system makes them, else a named one
// unlinked at once.
OSStatus OpenUnlinkedFile(int* outFd)
{
    const std::string folder = SpoolFolder();
    int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // These errors say that the kernel or the file system has no O_TMPFILE; other errors, such as
    // a missing folder, are reported as they are.
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        std::string name = folder + "/audio-spool-XXXXXX";
        fd = mkostemp(&name[0], O_CLOEXEC);
        if (fd >= 0)
            unlink(name.c_str());
    }
    if (fd < 0)
        return StatusFromErrno(errno);
    *outFd = fd;
    return kPlatformNoErr;
}

}  // namespace

OSStatus InputSpool::Start(int fd, std::unique_ptr<InputSpool>* out)
{
    int file = -1;
    if (OSStatus status = OpenUnlinkedFile(&file))
        return status;
    int stop[2];
    if (pipe2(stop, O_CLOEXEC) != 0) {
        // Saved first, since close may change errno.
        const int error = errno;
        close(file);
        return StatusFromErrno(error);
    }
    out->reset(new InputSpool(fd, file, stop[0], stop[1]));
    return kPlatformNoErr;
}

// The thread starts inside this initializer list. thread_ is the last member declared, so the
// mutex, the condition and the counters already exist when Copy begins.
InputSpool::InputSpool(int input, int file, int stopRead, int stopWrite)
    : input_(input),
      file_(file),
      stopRead_(stopRead),
      stopWrite_(stopWrite),
      thread_([this] { Copy(); })
{
}

InputSpool::~InputSpool()
{
    // Closing the write end makes poll report a hang-up on stopRead_, even when the input stays
    // silent.
    close(stopWrite_);
    thread_.join();
    close(stopRead_);
    close(file_);
}

UInt64 InputSpool::WaitFor(UInt64 bytes)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Testing ended_ as well keeps a reader from waiting for bytes that will not come; the result
    // may then be less than asked.
    grew_.wait(lock, [&] { return held_ >= bytes || ended_; });
    return held_;
}

OSStatus InputSpool::WaitForEnd()
{
    std::unique_lock<std::mutex> lock(mutex_);
    grew_.wait(lock, [&] { return ended_; });
    return status_;
}

bool InputSpool::Ended()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_;
}

// Reads whatever has arrived, as soon as it has: a live stream is followed
// piece by piece. The closing of stopWrite_ ends the copy at once.
void InputSpool::Copy()
{
    std::vector<char> buffer(size_t(1) << 16);
    OSStatus status = kPlatformNoErr;
    UInt64 at = 0;
    for (;;) {
        pollfd waits[2] = {{input_, POLLIN, 0}, {stopRead_, POLLIN, 0}};
        if (poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            status = StatusFromErrno(errno);
            break;
        }
        if (waits[1].revents)
            break;
        const ssize_t got = read(input_, buffer.data(), buffer.size());
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got < 0)
            status = StatusFromErrno(errno);
        if (got <= 0)
            break;
        // Written before held_ grows, so a reader is not told of bytes the file does not hold yet.
        if ((status = WriteAllAt(file_, buffer.data(), size_t(got), off_t(at))))
            break;
        at += UInt64(got);
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = at;
        grew_.notify_all();
    }
    // Reached on end of input, on failure and on a stop alike, so that waiting readers wake; a
    // stop leaves the status at 0.
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    status_ = status;
    grew_.notify_all();
}
