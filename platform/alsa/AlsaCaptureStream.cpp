/*
 * Records from an ALSA PCM on a thread of its own and hands each piece to the client as it comes
 * in. Open configures the PCM, starts it and only then starts the thread, which stays in Run until
 * the destructor sets mQuit or the device is lost. mLock guards mQuit and is held during the
 * client's calls, so no call can begin once the destructor has set the flag. The PCM is
 * non-blocking, so Run does its waiting in short, bounded steps between which it looks at mQuit.
 */
#include <algorithm>

#include "alsa/AlsaStreams.h"

namespace {

// How long a running device may send nothing before it counts as gone.
constexpr int kStuckMilliseconds = 2000;
// One wait's limit, which also bounds how late Run notices mQuit while the device is silent.
// Twenty empty waits in a row make up kStuckMilliseconds.
constexpr int kWaitMilliseconds = 100;
// The device keeps this many pieces while the stream is not read.
constexpr snd_pcm_uframes_t kPiecesKept = 8;

}  // namespace

OSStatus AlsaCaptureStream::Open(const std::string& name, const DeviceStreamFormat& format, size_t fragmentBytes,
                                 CaptureStreamClient* client, std::unique_ptr<CaptureStream>* out)
{
    if (!DeviceStreamFormatValid(format) || client == nullptr || out == nullptr)
        return kPlatformParamErr;
    std::unique_ptr<AlsaCaptureStream> stream(new AlsaCaptureStream);
    stream->mPcm = AlsaOpen(name, DeviceDirection::Capture);
    if (stream->mPcm == nullptr)
        return kPlatformNoDevice;
    stream->mClient = client;
    stream->mFormat = format;
    stream->mFrameBytes = DeviceBytesPerFrame(format);
    // Bytes become whole frames, at least one: 4096 bytes of 4-byte frames make a piece of 1024
    // and ask for a buffer of 8192.
    const snd_pcm_uframes_t piece = std::max<size_t>(1, fragmentBytes / stream->mFrameBytes);
    OSStatus status =
        AlsaConfigure(stream->mPcm, DeviceDirection::Capture, format, piece, piece * kPiecesKept, &stream->mSetup);
    if (status != kPlatformNoErr)
        return status;
    if (snd_pcm_start(stream->mPcm) < 0)
        return kPlatformNoDevice;
    // Last, because Run uses all the fields set above. On the earlier returns no thread exists,
    // and the destructor just closes the PCM.
    stream->mThread = std::thread(&AlsaCaptureStream::Run, stream.get());
    *out = std::move(stream);
    return kPlatformNoErr;
}

AlsaCaptureStream::~AlsaCaptureStream()
{
    if (mThread.joinable()) {
        {
            std::lock_guard<std::mutex> guard(mLock);
            mQuit = true;
        }
        mThread.join();
    }
    // Only after the join, since Run reads from the PCM until it returns.
    if (mPcm != nullptr) {
        snd_pcm_drop(mPcm);
        snd_pcm_close(mPcm);
    }
}

size_t AlsaCaptureStream::DeviceBufferBytes() const { return size_t(mSetup.bufferFrames) * mFrameBytes; }

void AlsaCaptureStream::Run()
{
    std::vector<UInt8> buffer(size_t(mSetup.periodFrames) * mFrameBytes);
    const UInt32 sampleBytes = DeviceBytesPerSample(mFormat.sample);
    int stuck = 0;
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(mLock);
            if (mQuit)
                return;
        }
        const snd_pcm_sframes_t frames = snd_pcm_readi(mPcm, buffer.data(), mSetup.periodFrames);
        if (frames == -EAGAIN || frames == 0) {
            // A device that sends nothing for long is gone.
            stuck = snd_pcm_wait(mPcm, kWaitMilliseconds) == 0 ? stuck + kWaitMilliseconds : 0;
            if (stuck < kStuckMilliseconds)
                continue;
        } else if (frames < 0) {
            // An overrun loses audio; the queue's clock counts the time as
            // a stall. The device starts again from here.
            if (AlsaRecover(mPcm, frames) &&
                (snd_pcm_state(mPcm) != SND_PCM_STATE_PREPARED || snd_pcm_start(mPcm) >= 0))
                continue;
        } else {
            // A read may bring less than a period, so what follows goes by frames and not by the
            // buffer's size.
            stuck = 0;
            AlsaReorder(mSetup, false, sampleBytes, mFormat.channels, buffer.data(), size_t(frames));
            std::lock_guard<std::mutex> guard(mLock);
            if (mQuit)
                return;
            mClient->CaptureData(buffer.data(), size_t(frames) * mFrameBytes);
            continue;
        }
        // Reached after too long a silence or a failed recovery. The thread ends here, and the
        // destructor still joins it.
        std::lock_guard<std::mutex> guard(mLock);
        if (!mQuit)
            mClient->CaptureLost();
        return;
    }
}
