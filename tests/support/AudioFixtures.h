// Signals, files and measurements for the tests that record and play on the
// private sound server.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ProcessRunner.h"
#include "TemporaryDirectory.h"

// The full path of a program found on PATH, or "" when there is none.
std::string FindProgram(const std::string& name);

// Runs a helper program (ffmpeg, sox, ...) found on PATH; true when it ran
// and exited with status 0.
bool RunHelper(const std::string& program, const std::vector<std::string>& arguments, ProcessResult* result = nullptr);

// Interleaved 16-bit samples, deterministic for a seed: uniform noise in
// -amplitude..amplitude whose first frame is at full amplitude, so that its
// start can be found.
std::vector<int16_t> Noise(size_t frames, int channels, uint32_t seed, int amplitude = 8000);
// A sine of frequency Hz at amplitude in every channel.
std::vector<int16_t> Tone(size_t frames, int channels, double rate, double frequency, int amplitude);

void WriteWav16(const std::string& path, int rate, int channels, const std::vector<int16_t>& samples);
void WriteWavFloat(const std::string& path, int rate, int channels, const std::vector<float>& samples);
std::vector<int16_t> ReadRawS16(const std::string& path);
// The file decoded by ffmpeg to 16-bit interleaved samples at rate with channels.
std::vector<int16_t> DecodeWithFfmpeg(const std::string& path, int rate, int channels);

// What ffprobe says about a file's first audio stream.
struct ProbeResult {
    bool ok = false;
    std::string formatName;
    std::string codecName;
    int sampleRate = 0;
    int channels = 0;
    double duration = 0;  // seconds, the stream's or else the container's
    std::map<std::string, std::string> all;
};
ProbeResult ProbeFile(const std::string& path);

// Index (in frames) where needle's first frames occur in haystack, or -1.
long FindFrames(const std::vector<int16_t>& haystack, const std::vector<int16_t>& needle, int channels,
                size_t framesToMatch = 16);
// True when excerpt (at least 1000 samples) occurs whole, frame-aligned, in whole.
bool IsExcerptOf(const std::vector<int16_t>& excerpt, const std::vector<int16_t>& whole);
// First and one past the last frame with a sample above threshold (absolute).
struct Span {
    long first = -1;
    long end = -1;
    long frames() const { return first < 0 ? 0 : end - first; }
};
Span ActiveSpan(const std::vector<int16_t>& samples, int channels, int threshold);
// Largest normalised correlation of b against a over lags -maxLag..maxLag frames.
double BestCorrelation(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int channels, long maxLag);

// What reaches the private server's sink, captured from its monitor (or
// from source) as 44100 Hz stereo 16-bit while the object lives between
// Start and Stop; or as channels channels in the server's channel map
// channelMap.
class MonitorCapture {
public:
    explicit MonitorCapture(std::string rawPath, std::string source = "@DEFAULT_SOURCE@")
        : mPath(std::move(rawPath)),
          mSource(std::move(source))
    {
    }
    MonitorCapture(std::string rawPath, int channels, std::string channelMap, std::string source)
        : mPath(std::move(rawPath)),
          mSource(std::move(source)),
          mChannels(channels),
          mChannelMap(std::move(channelMap))
    {
    }
    ~MonitorCapture();
    // Starts recording and returns once the recorder has had time to connect.
    void Start();
    // Stops after a short wait for the last audio; the captured samples.
    std::vector<int16_t> Stop();

private:
    std::string mPath;
    std::string mSource;
    int mChannels = 2;
    std::string mChannelMap;
    std::atomic<int> mStopSignal{0};
    std::thread mThread;
    ProcessResult mResult;
};

// Plays a file into the private server's sink (or into sink) on a thread
// of its own, to its end (Finish) or until stopped (Stop).
class BackgroundPlayer {
public:
    explicit BackgroundPlayer(const std::string& path, const std::string& sink = "@DEFAULT_SINK@");
    ~BackgroundPlayer();
    ProcessResult Finish();
    ProcessResult Stop();

private:
    std::atomic<int> mStopSignal{0};
    std::thread mThread;
    ProcessResult mResult;
};

constexpr int kServerRate = 44100;
constexpr int kServerChannels = 2;

// An ALSA configuration of the test's own, written into directory: its
// default PCM is ALSA's pulse plugin on the test's private server, and
// "nocard" names a sound card that is not there.
std::string WriteAlsaConfiguration(const TemporaryDirectory& directory);
// The environment in which a tool reaches sound only through ALSA: that
// configuration, and a server address of the tool's own where nothing
// answers.
std::vector<std::pair<std::string, std::string>> AlsaOnlyEnvironment(const std::string& configuration);
