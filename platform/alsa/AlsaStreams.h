// ALSA playback and capture streams behind the device contract, each run
// by a thread of its own that waits on the device.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "alsa/AlsaPcm.h"
#include "device/CaptureStream.h"
#include "device/PlaybackStream.h"

class AlsaPlaybackStream : public PlaybackStream {
public:
    // kPlatformNoDevice when the PCM cannot be opened.
    static OSStatus Open(const std::string& name, const DeviceStreamFormat& format, size_t latencyBytes,
                         PlaybackStreamClient* client, std::unique_ptr<PlaybackStream>* out);
    ~AlsaPlaybackStream() override;
    void Refill() override;

    AlsaPlaybackStream(const AlsaPlaybackStream&) = delete;
    AlsaPlaybackStream& operator=(const AlsaPlaybackStream&) = delete;

private:
    AlsaPlaybackStream() = default;
    void Run();
    bool Write(const UInt8* data, size_t frames);  // false when the device is gone
    bool PlayOut();                                // false when the device is gone

    snd_pcm_t* mPcm = nullptr;
    PlaybackStreamClient* mClient = nullptr;
    DeviceStreamFormat mFormat;
    AlsaSetup mSetup;
    UInt32 mFrameBytes = 0;

    std::mutex mLock;  // held for the client's calls
    std::condition_variable mWake;
    bool mRefill = false;
    bool mQuit = false;
    std::thread mThread;
};

class AlsaCaptureStream : public CaptureStream {
public:
    static OSStatus Open(const std::string& name, const DeviceStreamFormat& format, size_t fragmentBytes,
                         CaptureStreamClient* client, std::unique_ptr<CaptureStream>* out);
    ~AlsaCaptureStream() override;
    size_t DeviceBufferBytes() const override;

    AlsaCaptureStream(const AlsaCaptureStream&) = delete;
    AlsaCaptureStream& operator=(const AlsaCaptureStream&) = delete;

private:
    AlsaCaptureStream() = default;
    void Run();

    snd_pcm_t* mPcm = nullptr;
    CaptureStreamClient* mClient = nullptr;
    DeviceStreamFormat mFormat;
    AlsaSetup mSetup;
    UInt32 mFrameBytes = 0;

    std::mutex mLock;  // held for the client's calls
    bool mQuit = false;
    std::thread mThread;
};
