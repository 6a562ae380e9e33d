// The audio file calls: argument checks, paths from URLs, and the choice of
// container; the containers do the rest.
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "AudioFile.h"
#include "audiofile/AudioFileObject.h"
#include "audiofile/CafFile.h"
#include "audiofile/ContainerBackEnd.h"
#include "audiofile/FileAccess.h"
#include "audiofile/FileTypeTable.h"
#include "audiofile/GrowingFile.h"
#include "audiofile/InputSpool.h"
#include "audiofile/Mpeg4Reader.h"
#include "audiofile/SimpleContainerReader.h"
#include "audiofile/SimpleContainerWriter.h"

struct OpaqueAudioFileID {
    std::unique_ptr<AudioFileObject> object;
    // Also empty for a file made from a descriptor, so RemoveIfUnreadable only ever unlinks what
    // AudioFileCreateWithURL made.
    std::string createdPath;  // empty for a file opened for reading
};

namespace {

// Labels from the file count only when there is one per channel; otherwise the conventional ones
// for that count stand in. The result can still be empty, and the property calls then report the
// layout as unknown.
ChannelLabels LabelsOf(const AudioFileObject& object)
{
    const UInt32 channels = object.format.mChannelsPerFrame;
    return object.channelLabels.size() == channels ? object.channelLabels : ConventionalChannelLabels(channels);
}

// On failure fd is still the caller's to close; on success the object keeps it. A type that is
// neither CAF nor claimed by a back-end goes to the simple containers.
OSStatus CreateContainer(int fd, AudioFileTypeID fileType, const AudioStreamBasicDescription& format,
                         std::unique_ptr<AudioFileObject>* out)
{
    if (fileType == kAudioFileCAFType)
        return CafCreate(fd, format, out);
    for (size_t i = 0; i < kContainerBackEndCount; ++i)
        if (kContainerBackEnds[i]->writes(fileType))
            return kContainerBackEnds[i]->create(fd, fileType, format, out);
    return SimpleContainerCreate(fd, fileType, format, out);
}

// Picks the reader by content, not by name or a stated type. As in CreateContainer, the caller
// closes fd when this fails.
OSStatus OpenContainer(int fd, std::unique_ptr<AudioFileObject>* out)
{
    UInt8 head[64];
    ssize_t got;
    do {
        // pread leaves the file offset alone, which matters because duplicated descriptors share
        // one. A read broken off by a signal is tried again.
        got = pread(fd, head, sizeof(head), 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        return StatusFromErrno(errno);
    if (got == 0)
        return kPlatformNotAudioFile;
    if (CafRecognize(head, size_t(got)))
        return CafOpen(fd, out);
    // The next reader is tried only while the answer is that this is not an audio file. Any other
    // error means a reader knew the file but could not open it, and that error is returned.
    OSStatus status = SimpleContainerOpen(fd, out);
    if (status == kPlatformNotAudioFile && Mpeg4ReaderOpen(fd, out))
        return kPlatformNoErr;
    for (size_t i = 0; i < kContainerBackEndCount && status == kPlatformNotAudioFile; ++i)
        status = kContainerBackEnds[i]->open(fd, out);
    return status;
}

// A spool's file opened once its header has arrived: read as it grows
// where its packets lie back to back, else once the input has ended (an
// MPEG-4 index or a CAF packet table may come last; other readers take
// the length the file has when they open it).
OSStatus OpenSpool(std::unique_ptr<InputSpool> spool, std::unique_ptr<AudioFileObject>* out)
{
    // Headers of the types we follow fit well within this.
    constexpr UInt64 kLongestHeader = UInt64(1) << 20;
    // Tries again each time the data held has doubled, from 4 KiB until 1 MiB has failed, so a
    // slow input is not parsed anew for every few bytes.
    UInt64 wanted = 4096;
    for (;;) {
        const UInt64 held = spool->WaitFor(wanted);
        // With all the input there, the file can be opened whole below, with its final length.
        if (spool->Ended())
            break;
        // A reader keeps the descriptor it opens, so it gets a duplicate and the spool keeps its
        // own.
        const int trial = fcntl(spool->File(), F_DUPFD_CLOEXEC, 0);
        if (trial < 0)
            return StatusFromErrno(errno);
        std::unique_ptr<AudioFileObject> opened;
        if (OpenContainer(trial, &opened) == kPlatformNoErr) {
            // A negative start means the packets do not lie back to back. This reader is dropped
            // and a new one opened at the end of the input.
            if (opened->ContiguousPacketRun().start < 0)
                break;
            *out = MakeGrowingFile(std::move(spool), std::move(opened));
            return kPlatformNoErr;
        }
        close(trial);
        if (held >= kLongestHeader)
            break;
        // Doubles what has really come, which may be more than was asked for.
        wanted = held * 2;
    }
    // Blocks until the input ends; if that fails, its error is returned and no reader is opened.
    if (OSStatus status = spool->WaitForEnd())
        return status;
    // The spool goes away when this function returns; the duplicate keeps the file open for the
    // reader.
    const int whole = fcntl(spool->File(), F_DUPFD_CLOEXEC, 0);
    if (whole < 0)
        return StatusFromErrno(errno);
    if (OSStatus status = OpenContainer(whole, out)) {
        close(whole);
        return status;
    }
    return kPlatformNoErr;
}

// Out of room with nothing a reader takes: no file, as when there was no
// room at all.
void RemoveIfUnreadable(AudioFileID file, OSStatus status)
{
    // Called after writes as well as at close. Unlinking takes away only the name, so after a
    // failed write the handle can still be used and must still be closed.
    if (status == kPlatformDiskFull && !file->createdPath.empty() && file->object->HoldsNoReadableFile())
        unlink(file->createdPath.c_str());
}

}  // namespace

OSStatus AudioFileCreateWithURL(CFURLRef url, AudioFileTypeID fileType, const AudioStreamBasicDescription* format,
                                UInt32 flags, AudioFileID* outFile)
{
    if (!url || !format || !outFile)
        return kPlatformParamErr;
    // Flags other than the erase flag are refused, not ignored.
    if (flags & ~UInt32(kAudioFileFlags_EraseFile))
        return kPlatformParamErr;
    std::string path;
    if (OSStatus status = PathFromURL(url, &path))
        return status;
    // Checked before the file is touched, so a format the type cannot hold neither creates a file
    // nor erases one.
    if (OSStatus status = CheckFormatForFileType(fileType, *format))
        return status;

    int fd = -1;
    if (OSStatus status = CreateRegularFile(path, flags & kAudioFileFlags_EraseFile, &fd))
        return status;
    std::unique_ptr<AudioFileObject> object;
    // By now a file exists at the path, so a container that cannot be started removes it again.
    if (OSStatus status = CreateContainer(fd, fileType, *format, &object)) {
        close(fd);
        unlink(path.c_str());
        return status;
    }
    object->writable = true;
    *outFile = new OpaqueAudioFileID{std::move(object), path};
    return kPlatformNoErr;
}

// The file type argument has no name because it is not used; OpenContainer decides from the
// content.
OSStatus AudioFileOpenURL(CFURLRef url, SInt8 permissions, AudioFileTypeID, AudioFileID* outFile)
{
    if (!url || !outFile)
        return kPlatformParamErr;
    if (permissions != kAudioFileReadPermission) {
        // Existing files are opened for reading only; new ones come from
        // AudioFileCreateWithURL.
        if (permissions == kAudioFileWritePermission || permissions == kAudioFileReadWritePermission)
            return kPlatformUnimplemented;
        return kPlatformParamErr;
    }
    std::string path;
    if (OSStatus status = PathFromURL(url, &path))
        return status;
    int fd = -1;
    if (OSStatus status = OpenRegularFileForReading(path, &fd))
        return status;
    std::unique_ptr<AudioFileObject> object;
    if (OSStatus status = OpenContainer(fd, &object)) {
        close(fd);
        return status;
    }
    object->writable = false;
    *outFile = new OpaqueAudioFileID{std::move(object), {}};
    return kPlatformNoErr;
}

OSStatus AudioFileCreateWithDescriptor(int fd, AudioFileTypeID fileType, const AudioStreamBasicDescription* format,
                                       AudioFileID* outFile)
{
    if (fd < 0 || !format || !outFile)
        return kPlatformParamErr;
    if (OSStatus status = CheckFormatForFileType(fileType, *format))
        return status;
    // The file works on a descriptor of its own, so the caller's stays open and is the caller's to
    // close.
    const int own = DuplicateForWriting(fd);
    if (own < 0)
        return StatusFromErrno(errno);
    std::unique_ptr<AudioFileObject> object;
    // There is no path here, so a failure closes the duplicate but removes nothing.
    if (OSStatus status = CreateContainer(own, fileType, *format, &object)) {
        close(own);
        return status;
    }
    object->writable = true;
    *outFile = new OpaqueAudioFileID{std::move(object), {}};
    return kPlatformNoErr;
}

OSStatus AudioFileOpenWithDescriptor(int fd, AudioFileID* outFile)
{
    if (fd < 0 || !outFile)
        return kPlatformParamErr;
    struct stat info;
    if (fstat(fd, &info) != 0)
        return StatusFromErrno(errno);
    std::unique_ptr<AudioFileObject> object;
    // Only a regular file still at its start can be read in place, since the readers look from
    // offset 0. A pipe, where lseek fails, or a file already at offset 512, goes through a spool.
    if (S_ISREG(info.st_mode) && lseek(fd, 0, SEEK_CUR) == 0) {
        const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (own < 0)
            return StatusFromErrno(errno);
        if (OSStatus status = OpenContainer(own, &object)) {
            close(own);
            return status;
        }
    } else {
        std::unique_ptr<InputSpool> spool;
        if (OSStatus status = InputSpool::Start(fd, &spool))
            return status;
        // May block until enough input has come to recognise the header, or until all of it has.
        if (OSStatus status = OpenSpool(std::move(spool), &object))
            return status;
    }
    object->writable = false;
    *outFile = new OpaqueAudioFileID{std::move(object), {}};
    return kPlatformNoErr;
}

OSStatus AudioFileClose(AudioFileID file)
{
    if (!file)
        return kPlatformParamErr;
    // The handle is freed whatever Close returns, so it must not be used again even after an
    // error. The status still matters, since it may be the first sign of a full disk.
    OSStatus status = file->object->Close();
    // Before the delete, as it needs both the object and the path.
    RemoveIfUnreadable(file, status);
    delete file;
    return status;
}

OSStatus AudioFileWritePackets(AudioFileID file, Boolean, UInt32 numBytes,
                               const AudioStreamPacketDescription* packetDescriptions, SInt64 startingPacket,
                               UInt32* ioNumPackets, const void* buffer)
{
    if (!file || !ioNumPackets)
        return kPlatformParamErr;
    if (!file->object->writable)
        return kPlatformFileNotWritable;
    // A null buffer is accepted when no packets are to be written.
    if (*ioNumPackets > 0 && !buffer)
        return kPlatformParamErr;
    if (startingPacket < 0)
        return kPlatformInvalidPacket;
    // Every write reaches the operating system before it returns, cached or not.
    const OSStatus status =
        file->object->WritePackets(startingPacket, ioNumPackets, buffer, numBytes, packetDescriptions);
    // A full disk is dealt with at once and not left for AudioFileClose.
    RemoveIfUnreadable(file, status);
    return status;
}

OSStatus AudioFileReadPackets(AudioFileID file, Boolean, UInt32* outNumBytes,
                              AudioStreamPacketDescription* outPacketDescriptions, SInt64 startingPacket,
                              UInt32* ioNumPackets, void* outBuffer)
{
    if (!file || !ioNumPackets)
        return kPlatformParamErr;
    if (*ioNumPackets > 0 && !outBuffer)
        return kPlatformParamErr;
    if (startingPacket < 0)
        return kPlatformInvalidPacket;
    // Answered without asking the container, so a null buffer is fine here and a start past the
    // last packet is no error.
    if (*ioNumPackets == 0) {
        if (outNumBytes)
            *outNumBytes = 0;
        return kPlatformNoErr;
    }
    return file->object->ReadPackets(startingPacket, ioNumPackets, outBuffer, outNumBytes, outPacketDescriptions);
}

OSStatus AudioFileGetPropertyInfo(AudioFileID file, AudioFilePropertyID property, UInt32* outDataSize,
                                  UInt32* isWritable)
{
    if (!file)
        return kPlatformParamErr;
    // canWrite stays 0 unless a case sets it, and the two that do follow the handle: the cookie
    // and the packet table can be set only on a file being written.
    UInt32 size = 0, canWrite = 0;
    switch (property) {
    case kAudioFilePropertyDataFormat: size = sizeof(AudioStreamBasicDescription); break;
    case kAudioFilePropertyPacketSizeUpperBound: size = sizeof(UInt32); break;
    case kAudioFilePropertyEstimatedDuration: size = sizeof(Float64); break;
    case kAudioFilePropertyMagicCookieData:
        // A file without a cookie reports size 0, so callers go on quietly.
        size = UInt32(file->object->MagicCookie().size());
        canWrite = file->object->writable;
        break;
    case kAudioFilePropertyChannelLayout:
        // The same test as in AudioFileGetProperty, so a size is given only for a layout that can
        // be read.
        if (LabelsOf(*file->object).empty())
            return kPlatformUnknownProperty;
        size = AudioChannelLayoutSize(file->object->format.mChannelsPerFrame);
        break;
    case kAudioFilePropertyPacketTableInfo: {
        // Filled only to learn whether the file has a packet table; the values are not used.
        AudioFilePacketTableInfo info;
        if (OSStatus status = file->object->PacketTableInfo(&info))
            return status;
        size = sizeof info;
        canWrite = file->object->writable;
        break;
    }
    default: return kPlatformUnknownProperty;
    }
    // Either result may be left out by passing null.
    if (outDataSize)
        *outDataSize = size;
    if (isWritable)
        *isWritable = canWrite;
    return kPlatformNoErr;
}

OSStatus AudioFileGetProperty(AudioFileID file, AudioFilePropertyID property, UInt32* ioDataSize, void* outData)
{
    if (!file || !ioDataSize)
        return kPlatformParamErr;
    // Properties of fixed size want exactly that size. The cookie and the layout vary, so they
    // take any buffer large enough and set ioDataSize to the bytes really copied.
    switch (property) {
    case kAudioFilePropertyDataFormat:
        if (*ioDataSize != sizeof(AudioStreamBasicDescription))
            return kPlatformBadPropertySize;
        if (!outData)
            return kPlatformParamErr;
        std::memcpy(outData, &file->object->format, sizeof(AudioStreamBasicDescription));
        return kPlatformNoErr;
    case kAudioFilePropertyPacketSizeUpperBound: {
        if (*ioDataSize != sizeof(UInt32))
            return kPlatformBadPropertySize;
        if (!outData)
            return kPlatformParamErr;
        const UInt32 bound = file->object->PacketSizeUpperBound();
        std::memcpy(outData, &bound, sizeof(bound));
        return kPlatformNoErr;
    }
    case kAudioFilePropertyEstimatedDuration: {
        if (*ioDataSize != sizeof(Float64))
            return kPlatformBadPropertySize;
        if (!outData)
            return kPlatformParamErr;
        Float64 seconds = file->object->EstimatedDuration();
        // Written as a negation because NaN fails every comparison; seconds < 0 would let it
        // through.
        if (!(seconds >= 0) || std::isinf(seconds))
            seconds = 0;  // headers that do not add up
        std::memcpy(outData, &seconds, sizeof(seconds));
        return kPlatformNoErr;
    }
    case kAudioFilePropertyMagicCookieData: {
        const std::vector<UInt8> cookie = file->object->MagicCookie();
        if (*ioDataSize < cookie.size())
            return kPlatformBadPropertySize;
        // An empty cookie succeeds with size 0 and needs no buffer, which matches the size 0
        // reported by AudioFileGetPropertyInfo.
        if (!cookie.empty() && !outData)
            return kPlatformParamErr;
        if (!cookie.empty())
            std::memcpy(outData, cookie.data(), cookie.size());
        *ioDataSize = UInt32(cookie.size());
        return kPlatformNoErr;
    }
    case kAudioFilePropertyChannelLayout: {
        const ChannelLabels labels = LabelsOf(*file->object);
        if (labels.empty())
            return kPlatformUnknownProperty;
        const std::vector<UInt8> record = ChannelLayoutRecord(labels);
        if (*ioDataSize < record.size())
            return kPlatformBadPropertySize;
        if (!outData)
            return kPlatformParamErr;
        std::memcpy(outData, record.data(), record.size());
        *ioDataSize = UInt32(record.size());
        return kPlatformNoErr;
    }
    case kAudioFilePropertyPacketTableInfo: {
        if (*ioDataSize != sizeof(AudioFilePacketTableInfo))
            return kPlatformBadPropertySize;
        if (!outData)
            return kPlatformParamErr;
        AudioFilePacketTableInfo info;
        if (OSStatus status = file->object->PacketTableInfo(&info))
            return status;
        std::memcpy(outData, &info, sizeof info);
        return kPlatformNoErr;
    }
    default: return kPlatformUnknownProperty;
    }
}

OSStatus AudioFileSetProperty(AudioFileID file, AudioFilePropertyID property, UInt32 dataSize, const void* data)
{
    if (!file)
        return kPlatformParamErr;
    switch (property) {
    case kAudioFilePropertyMagicCookieData:
        if (!file->object->writable)
            return kPlatformFileNotWritable;
        // Null data with size 0 is allowed and passed on.
        if (dataSize > 0 && !data)
            return kPlatformParamErr;
        return file->object->SetMagicCookie(data, dataSize);
    case kAudioFilePropertyPacketTableInfo: {
        if (dataSize != sizeof(AudioFilePacketTableInfo))
            return kPlatformBadPropertySize;
        if (!data)
            return kPlatformParamErr;
        AudioFilePacketTableInfo info;
        // Copied into a local first, so the caller's pointer need not be aligned for the struct.
        std::memcpy(&info, data, sizeof info);
        // Both are counts of frames to skip, at the start and at the end, so they cannot be
        // negative.
        if (info.mPrimingFrames < 0 || info.mRemainderFrames < 0)
            return kPlatformParamErr;
        // For a file being read the error says which case it is: unknown property when the file
        // has no packet table, not writable when it has one.
        if (!file->object->writable) {
            AudioFilePacketTableInfo current;
            return file->object->PacketTableInfo(&current) ? kPlatformUnknownProperty : kPlatformFileNotWritable;
        }
        return file->object->SetPacketTableInfo(info);
    }
    // These are known but follow from the file itself, so the error differs from that for an
    // unknown property.
    case kAudioFilePropertyDataFormat:
    case kAudioFilePropertyPacketSizeUpperBound:
    case kAudioFilePropertyEstimatedDuration:
    case kAudioFilePropertyChannelLayout: return kPlatformPropertyNotWritable;
    default: return kPlatformUnknownProperty;
    }
}
