/*
 * Turns interleaved PCM into packets that queue up until the caller takes them. Create finds a
 * back-end and learns from it which PCM format its codec wants. Encode converts the input to that
 * in chunks, or passes it on unchanged if it already fits, and finished packets arrive through
 * Packet. Packet bytes and size records sit in two parallel buffers, which TakePackets empties
 * from the front. Flush ends the stream for good, after which Encode refuses input.
 */
#include "audioformat/Encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audioformat/CodecTable.h"
#include "audioformat/PcmFormat.h"

namespace {

// Input frames converted per step, so scratch buffers stay small.
constexpr UInt32 kConvertChunk = 4096;

// Equal means the bytes can go to the codec untouched, so all these fields must agree. The sample
// rate is not among them and has to be compared separately.
bool SamePcmLayout(const PcmLayout& a, const PcmLayout& b)
{
    return a.bytesPerSample == b.bytesPerSample && a.validBits == b.validBits && a.isFloat == b.isFloat &&
           a.isSigned == b.isSigned && a.bigEndian == b.bigEndian && a.alignedHigh == b.alignedHigh &&
           a.nonInterleaved == b.nonInterleaved && a.channels == b.channels;
}

}  // namespace

Encoder::~Encoder() = default;

AudioStreamBasicDescription EncoderRequest(const AudioStreamBasicDescription& format, Float64 sampleRate,
                                           UInt32 channels)
{
    // Starts from zeros, so packet and frame sizes are left open. Flags are carried over only for
    // the two formats whose flags word holds a bit depth; for others they are dropped.
    AudioStreamBasicDescription requested{};
    requested.mSampleRate = sampleRate;
    requested.mFormatID = format.mFormatID;
    requested.mChannelsPerFrame = channels;
    if (format.mFormatID == kAudioFormatALAC || format.mFormatID == kAudioFormatFLAC)
        requested.mFormatFlags = format.mFormatFlags;
    return requested;
}

OSStatus Encoder::Create(const AudioStreamBasicDescription& input, const AudioStreamBasicDescription& requested,
                         std::unique_ptr<Encoder>* out)
{
    if (!out)
        return kPlatformParamErr;
    if (requested.mFormatID == kAudioFormatLinearPCM)
        return kPlatformCodecUnavailable;
    PcmLayout inLayout;
    if (!LinearPcmLayoutFromFormat(input, &inLayout) || inLayout.nonInterleaved || !(input.mSampleRate >= 1.0) ||
        input.mSampleRate > 1e6)
        return kPlatformUnsupportedDataFormat;
    const CodecTableEntry* entry = CodecTableFindFormat(requested.mFormatID);
    if (!entry || !CodecCanEncode(entry->formatID))
        return kPlatformCodecUnavailable;

    // A request that leaves the rate or channel count at zero takes it from the input.
    Float64 wantedRate = requested.mSampleRate > 0 ? requested.mSampleRate : input.mSampleRate;
    if (!(wantedRate >= 1.0) || wantedRate > 1e6)
        return kPlatformUnsupportedDataFormat;
    UInt32 channels = requested.mChannelsPerFrame ? requested.mChannelsPerFrame : input.mChannelsPerFrame;
    if (channels == 0 || channels > 8)
        return kPlatformUnsupportedDataFormat;

    UInt32 bits = 0;
    if (entry->bitDepthFlags) {
        // No depth given means 16 bits. 20-bit sources are encoded as 24 so that no bits are lost,
        // and 32-bit ones are refused.
        switch (requested.mFormatFlags) {
        case 0:
        case kALACFormatFlag_16BitSourceData: bits = 16; break;
        case kALACFormatFlag_20BitSourceData:
        case kALACFormatFlag_24BitSourceData: bits = 24; break;
        default: return kPlatformUnsupportedDataFormat;
        }
    }

    EncoderSettings settings;
    settings.input = input;
    settings.formatID = entry->formatID;
    settings.sampleRate = UInt32(std::lround(wantedRate));
    settings.channels = channels;
    settings.bits = bits;
    std::unique_ptr<Encoder> e(new Encoder());
    EncoderSetup setup;
    OSStatus status = kPlatformCodecUnavailable;
    // The search goes on only while back-ends answer "codec unavailable". The encoder is passed as
    // the receiver of packets, and its address stays the same when the unique_ptr is moved to the
    // caller.
    for (size_t i = 0; i < kCodecBackEndCount && status == kPlatformCodecUnavailable; ++i)
        if (kCodecBackEnds[i]->createEncoder)
            status = kCodecBackEnds[i]->createEncoder(settings, *e, &e->mEngine, &setup);
    if (status)
        return status;

    e->mInput = input;
    e->mCodecInput = setup.codecInput;
    e->mOutput = setup.output;
    e->mMaxPacketSize = setup.maxPacketSize;
    e->mPrimingFrames = setup.primingFrames;
    e->mLabels = std::move(setup.labels);
    e->mCookie = std::move(setup.cookie);
    e->mRunsOfPackets = setup.runsOfPackets;
    if (OSStatus converterStatus = e->mConverter.Init(input, e->mCodecInput))
        return converterStatus;
    PcmLayout codecLayout;
    // Conversion may be skipped only when both the layout and the rate match; a match in layout
    // alone would send audio to the codec at the wrong speed.
    e->mTakesInput = LinearPcmLayoutFromFormat(e->mCodecInput, &codecLayout) &&
                     input.mSampleRate == e->mCodecInput.mSampleRate && SamePcmLayout(inLayout, codecLayout);
    const bool planar = (e->mCodecInput.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0;
    // Planar codec input needs a buffer for each channel, interleaved input just one.
    e->mConvertedPlanes.assign(planar ? channels : 1, {});
    *out = std::move(e);
    return kPlatformNoErr;
}

// Scratch planes for at least frames converted frames.
void* const* Encoder::ConvertedPlanes(UInt32 frames)
{
    // For planar PCM mBytesPerFrame counts a single channel, so the same size is right for each
    // plane.
    const size_t bytes = size_t(frames) * mCodecInput.mBytesPerFrame;
    mPlanePointers.resize(mConvertedPlanes.size());
    for (size_t p = 0; p < mConvertedPlanes.size(); ++p) {
        // Planes grow but never shrink, which spares allocations from chunk to chunk. Growing can
        // move a plane, so the pointers are set again each time and are good only until the next
        // call.
        if (mConvertedPlanes[p].size() < bytes)
            mConvertedPlanes[p].resize(bytes);
        mPlanePointers[p] = mConvertedPlanes[p].data();
    }
    return mPlanePointers.data();
}

UInt32 Encoder::RemainderFrames() const
{
    if (!mFlushed)
        return 0;
    const SInt64 extra = mFramesOut - mPrimingFrames - mFramesFed;
    return extra > 0 ? UInt32(std::min<SInt64>(extra, 0x7FFFFFFF)) : 0;
}

UInt32 Encoder::BufferedFrames() const
{
    // Packets count frames at the output rate, so they are brought back to the input rate before
    // comparing. With 44100 frames fed at 44100 Hz, and 24312 out at 48000 Hz of which 312 are
    // priming, 24000 real frames equal 22050 input frames, leaving 22050 held.
    const double inputFramesOut = double(mFramesOut - mPrimingFrames) * mInput.mSampleRate / mOutput.mSampleRate;
    const double held = double(mFramesFed) - inputFramesOut;
    return held > 0 ? UInt32(std::min(held, 1e9)) : 0;
}

UInt32 Encoder::PendingPackets() const
{
    // With runs of packets one record can cover many packets, so they are counted by bytes rather
    // than by records.
    if (!mRunsOfPackets)
        return UInt32(mPackets.size() - mFirstPacket);
    return PendingBytes() / mOutput.mBytesPerPacket;
}

UInt32 Encoder::NextPacketSize() const
{
    // Zero tells the caller that no packet is waiting.
    if (mFirstPacket >= mPackets.size())
        return 0;
    return mRunsOfPackets ? mOutput.mBytesPerPacket : mPackets[mFirstPacket].size;
}

OSStatus Encoder::Encode(const void* data, UInt32 frames)
{
    if (mFlushed)
        return kPlatformParamErr;
    // A null pointer is accepted when there are no frames, and the call then does nothing.
    if (frames && !data)
        return kPlatformParamErr;
    const UInt8* in = static_cast<const UInt8*>(data);
    const UInt32 inBytesPerFrame = mInput.mBytesPerFrame;
    while (frames > 0) {
        UInt32 chunk = std::min(frames, kConvertChunk);
        if (mTakesInput) {
            // Frames count as fed even if the engine then fails, the same as on the converting
            // path below.
            mFramesFed += chunk;
            const void* planes[1] = {in};
            if (OSStatus status = mEngine->Encode(planes, chunk))
                return status;
            in += size_t(chunk) * inBytesPerFrame;
            frames -= chunk;
            continue;
        }
        // The rate converter may give more or fewer frames than it takes, so the planes are sized
        // for the most it can give and the engine is told the number it gave.
        UInt32 room = mConverter.MaxOutputFrames(chunk);
        void* const* outs = ConvertedPlanes(room);
        const void* ins[1] = {in};
        UInt32 converted = 0;
        if (OSStatus status = mConverter.Convert(ins, chunk, outs, room, &converted))
            return status;
        mFramesFed += chunk;
        in += size_t(chunk) * inBytesPerFrame;
        frames -= chunk;
        if (OSStatus status = mEngine->Encode(outs, converted))
            return status;
    }
    return kPlatformNoErr;
}

OSStatus Encoder::Flush()
{
    if (mFlushed)
        return kPlatformNoErr;
    // What the rate converter still holds.
    for (;;) {
        // Asks again until nothing is pending. The check for zero flushed frames keeps a converter
        // that reports frames but gives none from looping forever.
        UInt32 room = mConverter.PendingFrames();
        if (room == 0)
            break;
        void* const* outs = ConvertedPlanes(room);
        UInt32 flushed = 0;
        if (OSStatus status = mConverter.Flush(outs, room, &flushed))
            return status;
        if (flushed == 0)
            break;
        if (OSStatus status = mEngine->Encode(outs, flushed))
            return status;
    }
    // Set before Finish, so a failure there is not retried by a second Flush. A failure further up
    // leaves the flag clear, and Flush can be called again.
    mFlushed = true;
    return mEngine->Finish();
}

OSStatus Encoder::Packet(const UInt8* data, UInt32 size, UInt32 frames)
{
    if (!mRunsOfPackets && size > mMaxPacketSize)
        return kPlatformCodecFailed;  // never hand out more than "xops" promised
    // Bytes and record must be added together and in the same order, because TakePackets finds
    // each packet's bytes by adding up the sizes before it.
    mData.insert(mData.end(), data, data + size);
    mPackets.push_back(PacketInfo{size, frames});
    mFramesOut += frames;
    return kPlatformNoErr;
}

// Replaces the cookie stored by Create, so a copy taken earlier may be out of date.
void Encoder::CookieChanged(std::vector<UInt8> cookie) { mCookie = std::move(cookie); }

void Encoder::TakePackets(void* out, UInt32 capacity, UInt32 maxPackets, UInt32* outBytes, UInt32* outPackets,
                          AudioStreamPacketDescription* descriptions)
{
    UInt8* dst = static_cast<UInt8*>(out);
    UInt32 bytes = 0, packets = 0;
    while (mFirstPacket < mPackets.size() && packets < maxPackets && dst) {
        PacketInfo& info = mPackets[mFirstPacket];
        UInt32 take, count;
        if (mRunsOfPackets) {
            const UInt32 bpp = mOutput.mBytesPerPacket;
            // Takes as many whole packets as the run, the free space and the caller's limit allow.
            // For 34-byte packets, a run of 340 bytes and room for 200, that is 5 packets or 170
            // bytes.
            count = std::min({info.size / bpp, (capacity - bytes) / bpp, maxPackets - packets});
            take = count * bpp;
        } else {
            // A packet is never split: one that does not fit stays queued for the next call. The
            // subtraction cannot wrap, as bytes never passes capacity.
            if (info.size > capacity - bytes)
                break;
            count = 1;
            take = info.size;
        }
        if (count == 0)
            break;
        std::memcpy(dst + bytes, mData.data() + mFirstByte, take);
        for (UInt32 i = 0; descriptions && i < count; ++i) {
            AudioStreamPacketDescription& d = descriptions[packets + i];
            UInt32 size = mRunsOfPackets ? mOutput.mBytesPerPacket : take;
            // Offsets count from the start of out, including packets copied earlier in this call.
            d.mStartOffset = SInt64(bytes) + SInt64(i) * size;
            d.mDataByteSize = size;
            // Zero means the packet has the format's usual length, so a count is given only where
            // it differs, as a short last packet might.
            d.mVariableFramesInPacket = (mRunsOfPackets || info.frames == mOutput.mFramesPerPacket) ? 0 : info.frames;
        }
        mFirstByte += take;
        bytes += take;
        packets += count;
        // A run taken in part keeps its record, with the size cut to what remains, so the next
        // call carries on from there.
        if (mRunsOfPackets && take < info.size) {
            info.size -= take;
            info.frames = info.size / mOutput.mBytesPerPacket;
        } else {
            ++mFirstPacket;
        }
    }
    // Drop what has been taken once it is the larger part of the buffers.
    if (mFirstByte > 65536 && mFirstByte * 2 > mData.size()) {
        mData.erase(mData.begin(), mData.begin() + std::ptrdiff_t(mFirstByte));
        mFirstByte = 0;
    }
    if (mFirstPacket > 1024 && mFirstPacket * 2 > mPackets.size()) {
        mPackets.erase(mPackets.begin(), mPackets.begin() + std::ptrdiff_t(mFirstPacket));
        mFirstPacket = 0;
    }
    if (outBytes)
        *outBytes = bytes;
    if (outPackets)
        *outPackets = packets;
}
