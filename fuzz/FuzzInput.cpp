/*
 * Puts an input behind a memfd or a named file and stretches its bytes into a stream of
 * pseudo-random numbers. Both kinds of file are filled by the same write loop. Failure is handled
 * in two ways: MemoryFileWith cleans up and returns -1 to its caller, while ScratchFile ends the
 * process through FuzzFail.
 */
#include "FuzzInput.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

bool WriteAll(int fd, const uint8_t* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A short write just goes round again with the rest; a result of 0 counts as failure, so
        // the loop cannot spin without progress.
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

}  // namespace

int MemoryFileWith(const uint8_t* data, size_t size)
{
    const int fd = memfd_create("fuzz-input", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    if (!WriteAll(fd, data, size) || lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

ScratchFile::ScratchFile()
{
    const char* dir = getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/fuzz-input-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0)
        FuzzFail("cannot create a scratch file from %s", pattern.c_str());
    // Only the name is kept. Write opens the path anew each time, and its O_TRUNC drops the tail
    // of a longer earlier input.
    close(fd);
    path_ = pattern;
}

ScratchFile::~ScratchFile() { unlink(path_.c_str()); }

void ScratchFile::Write(const uint8_t* data, size_t size)
{
    const int fd = open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0 || !WriteAll(fd, data, size))
        FuzzFail("cannot write the scratch file %s", path_.c_str());
    close(fd);
}

Choices::Choices(const uint8_t* data, size_t size)
{
    uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 0x100000001b3ull;
    // An empty input leaves the starting constant as the state, so it too has a fixed stream.
    state_ = hash;
}

uint64_t Choices::Next()
{
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);  // splitmix64
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

void FuzzFail(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    fputs("fuzz check failed: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
    abort();
}
