/*
 * Lets FFmpeg read and write through a descriptor the caller owns, by way of callbacks that share
 * an FdAvio. The callbacks keep their own position, so a seek moves no descriptor offset. For
 * writing, call FdAvioFlush before FdAvioRevealBox, since the real box type is known only after
 * its bytes have passed through WritePacket.
 */
#include "ffmpeg/FdAvio.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "audiofile/FileAccess.h"
#include "ffmpeg/FfmpegLibrary.h"

namespace {

constexpr int kBufferSize = 32768;

int ReadPacket(void* opaque, uint8_t* buffer, int size)
{
    FdAvio* io = static_cast<FdAvio*>(opaque);
    for (;;) {
        // pread leaves the descriptor's own offset alone; only io->position says where the next
        // read starts.
        ssize_t got = pread(io->fd, buffer, size_t(size), off_t(io->position));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            io->lastError = errno;
            return AVERROR(errno);
        }
        // FFmpeg expects this code at the end of the file, not a count of zero.
        if (got == 0)
            return AVERROR_EOF;
        io->position += got;
        return int(got);
    }
}

int WritePacket(void* opaque, uint8_t* buffer, int size)
{
    FdAvio* io = static_cast<FdAvio*>(opaque);
    // A box starts with a 4-byte size, followed by its 4-byte type.
    const long long typeAt = io->hiddenBoxAt + 4;
    if (io->hiddenBoxAt >= 0 && io->position < typeAt + 4 && io->position + size > typeAt) {
        static const unsigned char kFree[4] = {'f', 'r', 'e', 'e'};
        // Swaps only the type bytes inside this buffer, so a type split over two writes works.
        // With the box at 100 the type is at 104 to 107; a write of 10 bytes at 96 handles 104 and
        // 105, and the next write does the rest.
        for (long long at = std::max(typeAt, io->position); at < std::min(typeAt + 4, io->position + size); ++at) {
            io->hiddenType[at - typeAt] = buffer[at - io->position];
            buffer[at - io->position] = kFree[at - typeAt];
        }
    }
    if (io->inOrder) {
        UInt64 streamed = UInt64(io->reached);
        size_t done = 0;
        const OSStatus status = WriteAllInOrder(io->fd, buffer, size_t(size), UInt64(io->position), &streamed, &done);
        io->reached = static_cast<long long>(streamed);
        // Advances by what was really written, even when the call failed part-way.
        io->position += static_cast<long long>(done);
        if (status) {
            io->lastError = status == kPlatformNeedsSeeking ? ESPIPE : errno;
            return AVERROR(io->lastError);
        }
        return size;
    }
    int done = 0;
    while (done < size) {
        ssize_t written = pwrite(io->fd, buffer + done, size_t(size - done), off_t(io->position + done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            io->lastError = written < 0 ? errno : EIO;
            return AVERROR(io->lastError);
        }
        done += int(written);
        // Updated after each partial write, so that it stays right if a later one fails. The
        // maximum keeps it from shrinking when the muxer goes back to rewrite a header.
        io->reached = std::max(io->reached, io->position + done);
    }
    io->position += size;
    return size;
}

int64_t Seek(void* opaque, int64_t offset, int whence)
{
    FdAvio* io = static_cast<FdAvio*>(opaque);
    struct stat info;
    // AVSEEK_FORCE is only a hint that can be combined with any mode, so it is masked out of each
    // comparison.
    if ((whence & ~AVSEEK_FORCE) == AVSEEK_SIZE || (whence & ~AVSEEK_FORCE) == SEEK_END) {
        if (fstat(io->fd, &info) != 0) {
            io->lastError = errno;
            return AVERROR(errno);
        }
        if ((whence & ~AVSEEK_FORCE) == AVSEEK_SIZE)
            return info.st_size;
        offset += info.st_size;
    } else if ((whence & ~AVSEEK_FORCE) == SEEK_CUR) {
        offset += io->position;
    } else if ((whence & ~AVSEEK_FORCE) != SEEK_SET) {
        return AVERROR(EINVAL);
    }
    if (offset < 0)
        return AVERROR(EINVAL);
    // Offsets past the end are accepted; only negative ones are refused.
    io->position = offset;
    return offset;
}

}  // namespace

FdAvio* FdAvioOpen(int fd, bool forWriting)
{
    FdAvio* io = new FdAvio;
    io->fd = fd;
    io->inOrder = forWriting && TakesBytesOnlyInOrder(fd);
    unsigned char* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (buffer)
        io->context = avio_alloc_context(buffer, kBufferSize, forWriting ? 1 : 0, io, forWriting ? nullptr : ReadPacket,
                                         forWriting ? WritePacket : nullptr, io->inOrder ? nullptr : Seek);
    if (!io->context) {
        av_free(buffer);
        delete io;
        return nullptr;
    }
    return io;
}

void FdAvioClose(FdAvio* io)
{
    if (!io)
        return;
    if (io->context) {
        // Frees the context's current buffer rather than the one first allocated, because
        // libavformat may have replaced it.
        av_freep(&io->context->buffer);
        avio_context_free(&io->context);
    }
    delete io;
}

OSStatus FdAvioFlush(FdAvio* io)
{
    avio_flush(io->context);
    // lastError is not cleared here, so an earlier failure is reported again by each later flush.
    if (io->context->error || io->lastError)
        return StatusFromErrno(io->lastError ? io->lastError : EIO);
    return kPlatformNoErr;
}

OSStatus FdAvioRevealBox(FdAvio* io)
{
    if (io->hiddenBoxAt < 0)
        return kPlatformNoErr;
    const OSStatus status = WriteAllAt(io->fd, io->hiddenType, sizeof io->hiddenType, off_t(io->hiddenBoxAt + 4));
    // Cleared whether or not the write succeeded, so a second call does nothing and returns
    // success.
    io->hiddenBoxAt = -1;
    return status;
}
