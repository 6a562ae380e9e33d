// One open audio file, whatever its container. The AudioFile* calls check
// their arguments, open the path and forward here; each container (our own
// CAF, WAVE, AIFF and NeXT/Sun, the FFmpeg-backed ones) implements this.
#pragma once

#include <vector>

#include "AudioTypes.h"
#include "PlatformStatus.h"
#include "audioformat/ChannelLayout.h"

// Priming and remainder as a reader found them in a file; a file that
// states none leaves known false, and the property is then unknown.
struct FoundPacketTable {
    bool known = false;
    SInt64 validFrames = 0;
    UInt32 primingFrames = 0;
    UInt32 remainderFrames = 0;

    OSStatus Report(AudioFilePacketTableInfo* info) const
    {
        if (!known)
            return kPlatformUnknownProperty;
        info->mNumberValidFrames = validFrames;
        info->mPrimingFrames = SInt32(primingFrames);
        info->mRemainderFrames = SInt32(remainderFrames);
        return kPlatformNoErr;
    }
};

// Where the packets lie when all have one size and follow each other from
// start on, and how many bytes of them the header states (kToEndOfFile:
// as many as the file holds), so that a file that is still arriving can be
// read as it grows. start < 0: they lie otherwise, or the reader cannot say.
struct PacketRun {
    static constexpr SInt64 kToEndOfFile = -1;
    SInt64 start = -1;
    SInt64 bytes = kToEndOfFile;
};

struct AudioFileObject {
    virtual ~AudioFileObject() = default;

    // The data format ("dfmt"); complete once the object exists.
    AudioStreamBasicDescription format{};
    bool writable = false;
    // The speaker of each channel ("cmap"), as the file states it or as
    // its type orders that many channels; set by each container.
    ChannelLabels channelLabels;

    // Packets from first on into out, at most *ioCount of them; *ioCount
    // becomes the number read (0 at or past the end, with status 0). out
    // holds *ioCount times PacketSizeUpperBound() bytes. descriptions is
    // filled when packets vary in size and may be null otherwise.
    virtual OSStatus ReadPackets(SInt64 first, UInt32* ioCount, void* out, UInt32* outBytes,
                                 AudioStreamPacketDescription* descriptions) = 0;

    // Appends or overwrites packets from first on; *ioCount becomes the
    // number written. The bytes reach the operating system before return.
    virtual OSStatus WritePackets(SInt64 first, UInt32* ioCount, const void* data, UInt32 bytes,
                                  const AudioStreamPacketDescription* descriptions) = 0;

    // An upper bound on the size of every packet of the file ("pkub").
    virtual UInt32 PacketSizeUpperBound() = 0;

    // The audio's length in seconds as the headers tell it ("edur"); 0 when
    // they do not.
    virtual Float64 EstimatedDuration() { return 0; }

    // Reading: the run of fixed-size packets, where the file is one.
    virtual PacketRun ContiguousPacketRun() { return {}; }

    // True when readers refuse the file as it stands (a CAF packet table
    // without a packet), so that a write without room removes it.
    virtual bool HoldsNoReadableFile() { return false; }

    // The magic cookie ("mgic") in the layout of platform/audioformat's
    // MagicCookie.h; empty when the format has none.
    virtual std::vector<UInt8> MagicCookie() = 0;
    virtual OSStatus SetMagicCookie(const void* data, UInt32 size) = 0;

    // Priming and remainder frames ("pnfo"). Files that cannot hold them
    // know no such property.
    virtual OSStatus PacketTableInfo(AudioFilePacketTableInfo*) { return kPlatformUnknownProperty; }
    virtual OSStatus SetPacketTableInfo(const AudioFilePacketTableInfo&) { return kPlatformUnknownProperty; }

    // Finishes headers, indexes and packet tables; the object is deleted
    // afterwards whatever it returns.
    virtual OSStatus Close() = 0;
};
