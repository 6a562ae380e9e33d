/*
 * Turns packets into interleaved PCM that waits in one byte buffer until it is read. For coded
 * input, Decode gives each packet to an engine, which hands its audio back through Frames; that
 * keeps the converter matched to the engine's format and passes the audio to Append. Linear PCM
 * has no engine and goes from Decode straight to Append. Leading trim is cut as audio arrives,
 * while trailing trim is held back from readers until Flush cuts it.
 */
#include "audioformat/Decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audioformat/CodecTable.h"
#include "audioformat/MagicCookie.h"
#include "audioformat/PcmFormat.h"

namespace {

// Decoded output one packet may add, and one Decode call: a packet of the
// largest size with 32 channels fits, and no rate or packet size stated in
// a file can make a packet's work grow past them.
constexpr size_t kMaxPacketOutputBytes = size_t(16) << 20;
// Twice the packet bound, so two packets that fill theirs use up the whole call.
constexpr size_t kMaxDecodeOutputBytes = size_t(32) << 20;

}  // namespace

Decoder::~Decoder() = default;

OSStatus Decoder::Create(const AudioStreamBasicDescription& input, const void* cookie, UInt32 cookieSize,
                         const AudioStreamBasicDescription& output, std::unique_ptr<Decoder>* out)
{
    if (!out || (cookieSize && !cookie))
        return kPlatformParamErr;
    PcmLayout outLayout;
    // Written as !(rate >= 1.0) because that also refuses NaN, which a test for rate < 1.0 would
    // let through.
    if (!LinearPcmLayoutFromFormat(output, &outLayout) || outLayout.nonInterleaved || !(output.mSampleRate >= 1.0))
        return kPlatformUnsupportedDataFormat;
    if (!(input.mSampleRate >= 1.0) || input.mSampleRate > 2147483647.0 || input.mChannelsPerFrame == 0)
        return kPlatformUnsupportedDataFormat;

    std::unique_ptr<Decoder> d(new Decoder());
    d->mInput = input;
    d->mOutput = output;

    // No engine will call Frames for linear PCM, so the converter is set up here instead of at the
    // first decoded audio.
    if (input.mFormatID == kAudioFormatLinearPCM) {
        PcmLayout inLayout;
        if (!LinearPcmLayoutFromFormat(input, &inLayout) || inLayout.nonInterleaved)
            return kPlatformUnsupportedDataFormat;
        if (OSStatus status = d->mConverter.Init(input, output))
            return status;
        d->mConverterInput = input;
        d->mConverterReady = true;
        *out = std::move(d);
        return kPlatformNoErr;
    }

    if (!CodecCanDecode(input.mFormatID))
        return kPlatformCodecUnavailable;
    if (FormatNeedsMagicCookie(input) && cookieSize == 0)
        return kPlatformBadMagicCookie;
    if (cookieSize && !MagicCookieMatchesFormat(input, cookie, cookieSize))
        return kPlatformBadMagicCookie;
    OSStatus status = kPlatformCodecUnavailable;
    // Only "codec unavailable" moves on to the next back-end; any other error ends the search. The
    // engine is given *d to deliver its audio to, which works because moving the unique_ptr later
    // does not move the Decoder itself.
    for (size_t i = 0; i < kCodecBackEndCount && status == kPlatformCodecUnavailable; ++i)
        if (kCodecBackEnds[i]->createDecoder)
            status = kCodecBackEnds[i]->createDecoder(input, cookie, cookieSize, *d, &d->mEngine);
    if (status)
        return status;
    *out = std::move(d);
    return kPlatformNoErr;
}

UInt32 Decoder::AvailableFrames() const
{
    // Until Flush the end of the stream is unknown, so the newest mTrimTrailing frames stay
    // hidden. With 1000 to trim, 3000 held frames show as 2000, and 800 show as 0.
    const UInt32 held = UInt32((mOut.size() - mOutStart) / mOutput.mBytesPerFrame);
    if (mFlushed)
        return held;
    return held > mTrimTrailing ? held - mTrimTrailing : 0;
}

void Decoder::SetTrim(UInt32 leading, UInt32 trailing)
{
    // Trims arrive in input frames but are applied to converted audio. 2112 frames at 44100 Hz
    // become 2299 at 48000 Hz.
    const double scale = mOutput.mSampleRate / mInput.mSampleRate;
    mTrimLeading = UInt32(std::llround(leading * scale));
    mTrimTrailing = UInt32(std::llround(trailing * scale));
    // The count applies to audio appended from now on, so frames already waiting in mOut are not
    // cut.
    mLeadingLeft = mTrimLeading;
    if (mEngine)
        mEngine->LeaveTrimmingToCaller();
}

bool Decoder::OutputChannelLabels(ChannelLabels* out) const
{
    if (mLabels.empty())
        return false;
    *out = mLabels;
    return true;
}

UInt32 Decoder::Read(void* out, UInt32 maxFrames)
{
    UInt32 frames = std::min(maxFrames, AvailableFrames());
    if (!out || frames == 0)
        return 0;
    size_t bytes = size_t(frames) * mOutput.mBytesPerFrame;
    std::memcpy(out, mOut.data() + mOutStart, bytes);
    // Reading moves an offset instead of the remaining bytes. Append reclaims the space later,
    // unless the buffer is now empty and can be cleared at once.
    mOutStart += bytes;
    if (mOutStart == mOut.size()) {
        mOut.clear();
        mOutStart = 0;
    }
    return frames;
}

OSStatus Decoder::Decode(const void* data, UInt32 bytes, UInt32 numPackets,
                         const AudioStreamPacketDescription* descriptions)
{
    if (numPackets == 0)
        return kPlatformNoErr;
    if (!data)
        return kPlatformParamErr;
    // New packets after a Flush start a new stretch, so the trailing frames must be held back
    // again.
    mFlushed = false;
    const UInt8* base = static_cast<const UInt8*>(data);
    const UInt32 bpp = mInput.mBytesPerPacket;
    // The product is taken in 64 bits, since a large packet count could wrap a 32-bit one and pass
    // the check.
    if (!descriptions && (bpp == 0 || UInt64(bpp) * numPackets > bytes))
        return kPlatformParamErr;
    // All descriptions are checked before the first packet is decoded, so a bad one fails the call
    // with nothing added.
    if (descriptions)
        for (UInt32 i = 0; i < numPackets; ++i) {
            const AudioStreamPacketDescription& d = descriptions[i];
            if (d.mStartOffset < 0 || UInt64(d.mStartOffset) + d.mDataByteSize > bytes)
                return kPlatformParamErr;
        }

    if (!mEngine) {
        // Linear PCM: packets are frames, converted as one run when they lie
        // back to back.
        const UInt32 bpf = mInput.mBytesPerFrame;
        if (!descriptions) {
            const void* planes[1] = {base};
            return Append(planes, UInt32(UInt64(bpp) * numPackets / bpf));
        }
        // Described packets may have gaps between them, so each is converted by itself. Bytes
        // short of a whole frame are left out: 10 bytes of 4-byte frames give 2 frames.
        for (UInt32 i = 0; i < numPackets; ++i) {
            const void* planes[1] = {base + descriptions[i].mStartOffset};
            if (OSStatus status = Append(planes, descriptions[i].mDataByteSize / bpf))
                return status;
        }
        return kPlatformNoErr;
    }

    OSStatus result = kPlatformNoErr;
    size_t callBudget = kMaxDecodeOutputBytes;
    for (UInt32 i = 0; i < numPackets; ++i) {
        const UInt8* p = descriptions ? base + descriptions[i].mStartOffset : base + size_t(i) * bpp;
        UInt32 size = descriptions ? descriptions[i].mDataByteSize : bpp;
        // An empty packet never reaches the engine and leaves mLastPacketFrames as it was.
        if (size == 0)
            continue;
        // Append lowers mBudget as it writes, so the difference afterwards is what this packet
        // used. If the first uses 12 MiB of the 32, 20 remain and the next may have its full 16;
        // after that only 4 are left.
        mBudget = std::min(kMaxPacketOutputBytes, callBudget);
        const size_t before = mBudget;
        OSStatus status = DecodeOne(p, size);
        callBudget -= before - mBudget;
        // Running out of memory ends the call, while any other failure is remembered and the next
        // packet is still tried.
        if (status == kPlatformOutOfMemory) {
            result = status;
            break;
        }
        if (status)
            result = status;
    }
    // SIZE_MAX stands for "no limit", which is also what the linear PCM path runs with.
    mBudget = SIZE_MAX;
    return result;
}

OSStatus Decoder::DecodeOne(const UInt8* data, UInt32 size)
{
    // One packet may reach Frames in several pieces, so they are summed. The sum is saved after
    // the packet because audio drained in Flush also adds to mDrainedFrames and must not change
    // the length of the last packet.
    mDrainedFrames = 0;
    const OSStatus status = mEngine->Decode(data, size);
    mLastPacketFrames = mDrainedFrames;
    return status;
}

OSStatus Decoder::Frames(const AudioStreamBasicDescription& format, const void* const* planes, UInt32 frames)
{
    // Engines make their records with MakeLinearPcmFormat, which sets every byte.
    // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): equal bytes are the same shape
    if (!mConverterReady || std::memcmp(&format, &mConverterInput, sizeof format) != 0) {
        // A new stream shape (first frame, or a change mid-stream): keep
        // what the old converter holds, then start a new one.
        if (mConverterReady) {
            void* outs[1];
            UInt32 pending = mConverter.PendingFrames();
            // The buffer grows by the most the converter may return, then shrinks to what it did
            // return.
            size_t start = mOut.size();
            mOut.resize(start + size_t(pending) * mOutput.mBytesPerFrame);
            outs[0] = mOut.data() + start;
            UInt32 flushed = 0;
            mConverter.Flush(outs, pending, &flushed);
            mOut.resize(start + size_t(flushed) * mOutput.mBytesPerFrame);
        }
        if (OSStatus status = mConverter.Init(format, mOutput)) {
            // Marked as not ready so that the next frames set the converter up afresh and Flush
            // leaves it alone.
            mConverterReady = false;
            return status;
        }
        mConverterInput = format;
        mConverterReady = true;
        if (!mEngine->FrameChannelLabels(&mLabels))
            mLabels.clear();
    }
    mDrainedFrames += frames;
    return Append(planes, frames);
}

OSStatus Decoder::Append(const void* const* planes, UInt32 frames)
{
    if (frames == 0)
        return kPlatformNoErr;
    // Compacts only when at least half has been read, so the bytes moved never outnumber those
    // already read: 6000 read of 10000 moves 4000. This has to come before start is taken, since
    // it shifts every offset.
    if (mOutStart && mOutStart * 2 >= mOut.size()) {
        mOut.erase(mOut.begin(), mOut.begin() + std::ptrdiff_t(mOutStart));
        mOutStart = 0;
    }
    // This is an upper bound, which lets the budget be checked before memory is grown. Only the
    // frames really produced are charged afterwards.
    const UInt32 room = mConverter.MaxOutputFrames(frames);
    // Decoded audio beyond what a packet can hold is damage (a rate or
    // frame count stated wrongly): left out rather than made room for.
    if (size_t(room) * mOutput.mBytesPerFrame > mBudget)
        return kPlatformCodecFailed;
    const size_t start = mOut.size();
    mOut.resize(start + size_t(room) * mOutput.mBytesPerFrame);
    void* outs[1] = {mOut.data() + start};
    UInt32 produced = 0;
    OSStatus status = mConverter.Convert(planes, frames, outs, room, &produced);
    mOut.resize(start + size_t(produced) * mOutput.mBytesPerFrame);
    // The charge is made before leading frames are cut, so trimmed audio counts too. An unlimited
    // budget is left untouched to keep its special value.
    if (mBudget != SIZE_MAX)
        mBudget -= std::min(mBudget, size_t(produced) * mOutput.mBytesPerFrame);
    LeaveOutLeading(start);
    return status;
}

void Decoder::LeaveOutLeading(size_t from)
{
    const UInt32 bpf = mOutput.mBytesPerFrame;
    // Only the frames just added are candidates; older unread ones before from stay. With 2299
    // left to cut and 1024 frames per call, two calls lose everything and the third loses 251.
    const UInt32 fresh = UInt32((mOut.size() - from) / bpf);
    const UInt32 drop = std::min(fresh, mLeadingLeft);
    if (drop == 0)
        return;
    mOut.erase(mOut.begin() + std::ptrdiff_t(from), mOut.begin() + std::ptrdiff_t(from + size_t(drop) * bpf));
    mLeadingLeft -= drop;
}

OSStatus Decoder::Flush()
{
    OSStatus result = kPlatformNoErr;
    // The engine is drained before the converter, because its last frames pass through the
    // converter and may leave some behind there.
    if (mEngine) {
        mBudget = kMaxPacketOutputBytes;
        result = mEngine->Drain();
        mBudget = SIZE_MAX;
    }
    if (mConverterReady) {
        UInt32 pending = mConverter.PendingFrames();
        if (pending) {
            const size_t start = mOut.size();
            mOut.resize(start + size_t(pending) * mOutput.mBytesPerFrame);
            void* outs[1] = {mOut.data() + start};
            UInt32 flushed = 0;
            OSStatus status = mConverter.Flush(outs, pending, &flushed);
            mOut.resize(start + size_t(flushed) * mOutput.mBytesPerFrame);
            LeaveOutLeading(start);
            if (status && !result)
                result = status;
        }
        mConverter.Reset();
    }
    // The remainder goes. It counts from the end of a whole last packet: a
    // codec whose last packet decodes to fewer frames has dropped that much
    // of it already.
    const size_t bpf = mOutput.mBytesPerFrame;
    const size_t held = (mOut.size() - mOutStart) / bpf;
    const UInt32 whole = mInput.mFramesPerPacket;
    // With 1024 frames per packet and a last packet of 800, the codec has already dropped 224. At
    // equal rates a trailing trim of 500 then cuts only 276 more. A packet length of 0 in the
    // format gives no correction.
    const UInt32 shortBy = mLastPacketFrames > 0 && mLastPacketFrames < whole ? whole - mLastPacketFrames : 0;
    const auto dropped = UInt32(std::llround(shortBy * mOutput.mSampleRate / mInput.mSampleRate));
    const UInt32 trailing = mTrimTrailing > dropped ? mTrimTrailing - dropped : 0;
    // Limited to the unread frames, so the cut cannot reach back past mOutStart.
    mOut.resize(mOut.size() - std::min<size_t>(held, trailing) * bpf);
    mFlushed = true;
    return result;
}

void Decoder::Reset()
{
    if (mEngine)
        mEngine->Reset();
    if (mConverterReady)
        mConverter.Reset();
    mOut.clear();
    mOutStart = 0;
    // The leading trim is due again after a jump, while the converter keeps its format and need
    // not be set up again if the next frames have the same one.
    mLeadingLeft = mTrimLeading;
    mLastPacketFrames = 0;
    mFlushed = false;
}
