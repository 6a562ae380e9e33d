/*
 * Pulls audio from the client and writes it to an ALSA PCM on a thread of its own. Run asks for as
 * much as the device has room for, puts the channels in the device's order and writes them; when
 * the client has nothing, it sleeps until Refill. After the last audio, PlayOut waits for it to be
 * heard before the client is told. mLock guards mRefill and mQuit and is held during the client's
 * calls, but not while writing to the device.
 */
#include <algorithm>
#include <chrono>

#include "alsa/AlsaStreams.h"

namespace {

// How long a running device may take no audio before it counts as gone.
constexpr int kStuckMilliseconds = 2000;
constexpr int kWaitMilliseconds = 100;

}  // namespace

OSStatus AlsaPlaybackStream::Open(const std::string& name, const DeviceStreamFormat& format, size_t latencyBytes,
                                  PlaybackStreamClient* client, std::unique_ptr<PlaybackStream>* out)
{
    if (!DeviceStreamFormatValid(format) || client == nullptr || out == nullptr)
        return kPlatformParamErr;
    std::unique_ptr<AlsaPlaybackStream> stream(new AlsaPlaybackStream);
    stream->mPcm = AlsaOpen(name, DeviceDirection::Playback);
    if (stream->mPcm == nullptr)
        return kPlatformNoDevice;
    stream->mClient = client;
    stream->mFormat = format;
    stream->mFrameBytes = DeviceBytesPerFrame(format);
    // 16384 bytes of 4-byte frames give a buffer of 4096 frames, and periods of a quarter of that,
    // 1024.
    const snd_pcm_uframes_t latency = std::max<size_t>(1, latencyBytes / stream->mFrameBytes);
    OSStatus status =
        AlsaConfigure(stream->mPcm, DeviceDirection::Playback, format, latency / 4, latency, &stream->mSetup);
    if (status != kPlatformNoErr)
        return status;
    // Starts last, once all that Run reads is set. The PCM itself starts later, when its buffer
    // has filled or PlayOut starts it.
    stream->mThread = std::thread(&AlsaPlaybackStream::Run, stream.get());
    *out = std::move(stream);
    return kPlatformNoErr;
}

AlsaPlaybackStream::~AlsaPlaybackStream()
{
    if (mThread.joinable()) {
        {
            std::lock_guard<std::mutex> guard(mLock);
            mQuit = true;
        }
        mWake.notify_one();
        mThread.join();
    }
    // The thread has ended by now, so nothing else uses the PCM. Dropping it discards audio not
    // yet played.
    if (mPcm != nullptr) {
        snd_pcm_drop(mPcm);
        snd_pcm_close(mPcm);
    }
}

void AlsaPlaybackStream::Refill()
{
    {
        // Takes the lock that the client's calls run under, so it must not be called from inside
        // one of them on the stream's thread.
        std::lock_guard<std::mutex> guard(mLock);
        mRefill = true;
    }
    mWake.notify_one();
}

bool AlsaPlaybackStream::Write(const UInt8* data, size_t frames)
{
    while (frames > 0) {
        const snd_pcm_sframes_t written = snd_pcm_writei(mPcm, data, frames);
        if (written == -EAGAIN) {
            snd_pcm_wait(mPcm, kWaitMilliseconds);
            continue;
        }
        if (written < 0) {
            // An underrun: the device starts again from here.
            if (!AlsaRecover(mPcm, written))
                return false;
            continue;
        }
        // The device may take only part of the data; the loop goes on with the rest.
        data += size_t(written) * mFrameBytes;
        frames -= size_t(written);
    }
    return true;
}

// Waits until what was written has been heard, or the stream is closed.
bool AlsaPlaybackStream::PlayOut()
{
    // Audio shorter than the buffer never reaches the start threshold, so it is started by hand.
    if (snd_pcm_state(mPcm) == SND_PCM_STATE_PREPARED && snd_pcm_start(mPcm) < 0)
        return false;
    int stuck = 0;
    snd_pcm_sframes_t last = -1;
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(mLock);
            if (mQuit)
                return true;
        }
        const snd_pcm_state_t state = snd_pcm_state(mPcm);
        // No more data is coming, so an underrun here just means the buffer has run empty.
        if (state == SND_PCM_STATE_XRUN || state == SND_PCM_STATE_SETUP)
            return true;  // everything played
        if (state == SND_PCM_STATE_DISCONNECTED)
            return false;
        snd_pcm_sframes_t delay = 0;
        if (snd_pcm_delay(mPcm, &delay) < 0 || delay <= 0)
            return true;
        // Sleeps for about what is left, within 1 to 5 ms: 480 frames at 48 kHz are 10 ms and give
        // 5, while 24 frames round down to 0 and give 1.
        const long milliseconds = std::clamp<long>(long(delay * 1000 / mFormat.rate), 1, 5);
        // Time counts as stuck only while the delay stays the same; any movement starts the count
        // again.
        stuck = delay == last ? stuck + int(milliseconds) : 0;
        if (stuck > kStuckMilliseconds)
            return false;
        last = delay;
        std::unique_lock<std::mutex> guard(mLock);
        // A wait on mWake and not a plain sleep, so the destructor can cut it short.
        mWake.wait_for(guard, std::chrono::milliseconds(milliseconds), [this] { return mQuit; });
    }
}

void AlsaPlaybackStream::Run()
{
    std::vector<UInt8> buffer(size_t(mSetup.bufferFrames) * mFrameBytes);
    const UInt32 sampleBytes = DeviceBytesPerSample(mFormat.sample);
    int stuck = 0;
    bool lost = false;
    for (;;) {
        snd_pcm_sframes_t avail = snd_pcm_avail_update(mPcm);
        if (avail < 0) {
            if (!AlsaRecover(mPcm, avail)) {
                lost = true;
                break;
            }
            continue;
        }
        // Only a running device is waited for. One not yet started must be filled further, or it
        // would never reach its start threshold.
        if (snd_pcm_state(mPcm) == SND_PCM_STATE_RUNNING && snd_pcm_uframes_t(avail) < mSetup.periodFrames) {
            // A running device that takes nothing for long is gone.
            stuck = snd_pcm_wait(mPcm, kWaitMilliseconds) == 0 ? stuck + kWaitMilliseconds : 0;
            if (stuck >= kStuckMilliseconds) {
                lost = true;
                break;
            }
            std::lock_guard<std::mutex> guard(mLock);
            if (mQuit)
                return;
            continue;
        }
        stuck = 0;
        bool ended = false;
        size_t filled = 0;
        {
            std::unique_lock<std::mutex> guard(mLock);
            if (mQuit)
                return;
            const size_t wanted = std::min<size_t>(size_t(avail), mSetup.bufferFrames) * mFrameBytes;
            // Cleared before the client is asked and under the same lock as the wait below, so a
            // Refill that follows an empty answer is not lost.
            mRefill = false;
            filled = mClient->PlaybackFill(buffer.data(), wanted, &ended);
            if (filled == 0 && !ended) {
                // Nothing to play until the client has more.
                mWake.wait(guard, [this] { return mQuit || mRefill; });
                continue;
            }
        }
        const size_t frames = filled / mFrameBytes;
        AlsaReorder(mSetup, true, sampleBytes, mFormat.channels, buffer.data(), frames);
        // Written without the lock, so that Refill does not have to wait for the device.
        if (!Write(buffer.data(), frames)) {
            lost = true;
            break;
        }
        if (ended) {
            if (!PlayOut()) {
                lost = true;
                break;
            }
            std::unique_lock<std::mutex> guard(mLock);
            if (!mQuit)
                mClient->PlaybackDrained();
            // The thread stays until the stream is destroyed, so PlaybackDrained comes at most
            // once and a later Refill has no effect.
            mWake.wait(guard, [this] { return mQuit; });
            return;
        }
    }
    std::unique_lock<std::mutex> guard(mLock);
    if (lost && !mQuit)
        mClient->PlaybackLost();
    mWake.wait(guard, [this] { return mQuit; });
}
