/*
 * Opens, creates, reads and writes files through descriptors and turns errno into a status. Both
 * openers take the same path: open without blocking, check that the descriptor leads to a regular
 * file, then restore blocking mode and hand it over; a failure after the open closes it first.
 * Positioned and in-order writes share WriteAll, which goes on until all bytes are out or an error
 * stops it. WriteAllInOrder relies on the caller keeping one running count of the bytes streamed.
 */
#include "audiofile/FileAccess.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

OSStatus StatusFromErrno(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP: return kPlatformFileNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY: return kPlatformPermissionDenied;
    case EEXIST: return kPlatformFileExists;
    case EISDIR:
    case ENXIO:
    case ENODEV: return kPlatformNotRegularFile;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kPlatformDiskFull;
    case ENOMEM: return kPlatformOutOfMemory;
    case ENAMETOOLONG: return kPlatformNameTooLong;
    case EINVAL: return kPlatformParamErr;
    case EPIPE: return kPlatformReaderGone;
    case ESPIPE: return kPlatformNeedsSeeking;
    default: return kPlatformIOError;
    }
}

OSStatus PathFromURL(CFURLRef url, std::string* outPath)
{
    if (!url)
        return kPlatformParamErr;
    char buffer[PATH_MAX + 1];
    if (!CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(buffer), sizeof(buffer)))
        return kPlatformParamErr;
    if (buffer[0] == '\0')
        return kPlatformParamErr;
    *outPath = buffer;
    return kPlatformNoErr;
}

OSStatus OpenRegularFileForReading(const std::string& path, int* outFd)
{
    // O_NONBLOCK lets the open of a FIFO without a writer return at once, so that fstat can refuse
    // it; O_NOCTTY keeps a terminal from becoming the controlling one.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return StatusFromErrno(errno);
    struct stat info;
    if (fstat(fd, &info) != 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        close(fd);
        return StatusFromErrno(error);
    }
    if (!S_ISREG(info.st_mode)) {
        close(fd);
        return kPlatformNotRegularFile;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    *outFd = fd;
    return kPlatformNoErr;
}

OSStatus CreateRegularFile(const std::string& path, bool replace, int* outFd)
{
    // No O_TRUNC here: an existing file keeps its contents until the type check below has passed.
    int flags = O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    if (!replace)
        flags |= O_EXCL;
    int fd = open(path.c_str(), flags, 0666);
    if (fd < 0) {
        const int error = errno;
        struct stat info;
        // O_EXCL reports EEXIST for a FIFO or device too, so stat tells those apart from a regular
        // file that is in the way.
        if ((error == EEXIST || error == EISDIR) && stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
            return kPlatformNotRegularFile;
        return StatusFromErrno(error);
    }
    // Check what was opened before truncating: a FIFO or device opens fine
    // for writing and must be left alone.
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return kPlatformNotRegularFile;
    }
    if (ftruncate(fd, 0) != 0) {
        const int error = errno;
        close(fd);
        return StatusFromErrno(error);
    }
    // A file that cannot hold a single byte (no room left, or the file size
    // limit) is refused now, rather than left behind empty when the first
    // write fails. Filesystems that cannot reserve room skip the check.
    const int room = posix_fallocate(fd, 0, 1);
    // posix_fallocate returns its error and leaves errno alone, hence the test on room.
    if (room == ENOSPC || room == EDQUOT || room == EFBIG) {
        close(fd);
        unlink(path.c_str());
        return StatusFromErrno(room);
    }
    // A successful reservation has grown the file to one byte, so it is cut back to empty.
    if (room == 0 && ftruncate(fd, 0) != 0) {
        const int error = errno;
        close(fd);
        unlink(path.c_str());
        return StatusFromErrno(error);
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    *outFd = fd;
    return kPlatformNoErr;
}

ssize_t ReadUpToAt(int fd, void* data, size_t size, SInt64 offset)
{
    UInt8* p = static_cast<UInt8*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pread(fd, p + done, size - done, off_t(offset + SInt64(done)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        // End of file: the caller gets the shorter count, not an error.
        if (n == 0)
            break;
        done += size_t(n);
    }
    return ssize_t(done);
}

namespace {

// Writes all of data: at *offset, which it advances, or where the
// descriptor stands when offset is null.
OSStatus WriteAll(int fd, const void* data, size_t size, off_t* offset, size_t* written)
{
    const char* bytes = static_cast<const char*>(data);
    *written = 0;
    while (size > 0) {
        const ssize_t n = offset ? pwrite(fd, bytes, size, *offset) : write(fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return StatusFromErrno(errno);
        }
        // Without this, a write that takes nothing and reports no error would loop forever.
        if (n == 0)
            return kPlatformIOError;
        bytes += n;
        size -= size_t(n);
        if (offset)
            *offset += n;
        *written += size_t(n);
    }
    return kPlatformNoErr;
}

}  // namespace

OSStatus WriteAllAt(int fd, const void* data, size_t size, off_t offset, size_t* written)
{
    size_t done = 0;
    const OSStatus status = WriteAll(fd, data, size, &offset, &done);
    if (written)
        *written = done;
    return status;
}

bool TakesBytesOnlyInOrder(int fd)
{
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return true;
    const int flags = fcntl(fd, F_GETFL);
    // The access mode is a field under O_ACCMODE, not a single bit, so it is compared whole. An
    // lseek that fails gives -1, which also counts as in order only.
    return flags < 0 || (flags & O_APPEND) || (flags & O_ACCMODE) != O_RDWR || lseek(fd, 0, SEEK_CUR) != 0;
}

int DuplicateForWriting(int fd)
{
    struct stat info;
    const int flags = fcntl(fd, F_GETFL);
    const bool wholeFile = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && flags >= 0 && !(flags & O_APPEND) &&
                           lseek(fd, 0, SEEK_CUR) == 0;
    int own = -1;
    // Opening through /proc gives a new open file with its own access mode; a duplicate would
    // share the write-only mode of fd.
    if (wholeFile && (flags & O_ACCMODE) == O_WRONLY)
        own = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    // Also the fallback when reopening is refused. The duplicate shares its file position with fd.
    if (own < 0)
        own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own >= 0 && wholeFile && ftruncate(own, 0) != 0) {
        const int error = errno;
        close(own);
        errno = error;
        return -1;
    }
    return own;
}

OSStatus WriteAllInOrder(int fd, const void* data, size_t size, UInt64 offset, UInt64* streamed, size_t* written)
{
    size_t done = 0;
    // With 4096 bytes streamed, a write at 4096 goes out, while one at 0 is refused and leaves the
    // count as it was. After a partial failure the count still grows by what was written.
    const OSStatus status = offset == *streamed ? WriteAll(fd, data, size, nullptr, &done) : kPlatformNeedsSeeking;
    *streamed += done;
    if (written)
        *written = done;
    return status;
}
