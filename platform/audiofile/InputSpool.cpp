#include "audiofile/InputSpool.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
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

OSStatus SpoolToUnlinkedFile(int fd, int* outFd)
{
    int spool = -1;
    if (OSStatus status = OpenUnlinkedFile(&spool))
        return status;
    std::vector<char> buffer(size_t(1) << 16);
    off_t at = 0;
    for (;;) {
        const ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            close(spool);
            return StatusFromErrno(error);
        }
        if (got == 0)
            break;
        if (OSStatus status = WriteAllAt(spool, buffer.data(), size_t(got), at)) {
            close(spool);
            return status;
        }
        at += got;
    }
    *outFd = spool;
    return kPlatformNoErr;
}
