/*
 * Makes test signals, moves them through files and helper programs, and measures what comes back.
 * Generated samples go out through the WAV writers or a player, and return through a recorder or
 * decoder as interleaved 16-bit vectors, which the search, span and correlation functions compare.
 * Every external tool is run by RunProcess, with its full path looked up first. The recorder and
 * the player each run it on their own thread and share an atomic stop signal with it; their
 * results and files are read only after that thread is joined.
 */
#include "AudioFixtures.h"
#include "TemporaryDirectory.h"
#include "WholeFile.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

std::string FindProgram(const std::string& name)
{
    // With PATH unset the search falls back to the two standard folders instead of failing.
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        // An empty entry in PATH means the current directory, so "::" in the middle still yields a
        // usable candidate such as "./sox".
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

// The lookup is needed because RunProcess hands argv[0] to execve, which does not search PATH.
// When the program is not found, result is left untouched; otherwise it is filled even if the run
// failed, so a caller can read its error output.
bool RunHelper(const std::string& program, const std::vector<std::string>& arguments, ProcessResult* result)
{
    const std::string path = FindProgram(program);
    if (path.empty())
        return false;
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ProcessOptions options;
    options.timeoutSeconds = 60;
    const ProcessResult run = RunProcess(argv, options);
    if (result != nullptr)
        *result = run;
    // A helper that was killed by a signal, including at the timeout, has exited false and so
    // counts as failed.
    return run.exited && run.exitStatus == 0;
}

// The samples come from a linear congruential generator whose 32-bit state wraps on overflow, so
// equal arguments give equal samples on every run. The amplitude must not exceed 32767, or the
// values no longer fit 16 bits.
std::vector<int16_t> Noise(size_t frames, int channels, uint32_t seed, int amplitude)
{
    std::vector<int16_t> samples(frames * size_t(channels));
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < samples.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat quickly, so the lowest eight are dropped. With
        // amplitude 8000 the remainder runs from 0 to 16000, and subtracting 8000 centres it on
        // zero.
        samples[i] = int16_t(int((state >> 8) % uint32_t(2 * amplitude + 1)) - amplitude);
    }
    // The marker frame alternates in sign: stereo at 8000 starts with 8000, -8000.
    for (int c = 0; c < channels && !samples.empty(); ++c)
        samples[size_t(c)] = int16_t(c % 2 ? -amplitude : amplitude);
    return samples;
}

std::vector<int16_t> Tone(size_t frames, int channels, double rate, double frequency, int amplitude)
{
    std::vector<int16_t> samples(frames * size_t(channels));
    for (size_t f = 0; f < frames; ++f) {
        // The phase is computed afresh from the frame number, so no rounding error builds up over
        // a long tone. At rate 44100 and frequency 441 a period is 100 frames, and frame 25 holds
        // the positive peak.
        const double value = amplitude * std::sin(2 * M_PI * frequency * double(f) / rate);
        for (int c = 0; c < channels; ++c)
            samples[f * size_t(channels) + size_t(c)] = int16_t(std::lround(value));
    }
    return samples;
}

// Appends the low bytes of value, least significant first, whatever the host's byte order: 0x0102
// in two bytes becomes 02 01.
static void PutLE(std::string& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(char((value >> (8 * i)) & 0xFF));
}

// A plain WAVE header for dataBytes of samples of bits bits.
static std::string WavHeader(int rate, int channels, uint32_t formatTag, int bits, uint32_t dataBytes)
{
    // One frame in bytes: 2 channels of 16 bits give 4, and at 44100 Hz a byte rate of 176400.
    const int blockAlign = channels * bits / 8;
    std::string out = "RIFF";
    // The RIFF size counts what follows it: 4 bytes of "WAVE", 24 of format chunk and 8 of data
    // chunk header make 36, plus the samples.
    PutLE(out, 36 + dataBytes, 4);
    out += "WAVEfmt ";
    PutLE(out, 16, 4);
    PutLE(out, formatTag, 2);
    PutLE(out, uint32_t(channels), 2);
    PutLE(out, uint32_t(rate), 4);
    PutLE(out, uint32_t(rate * blockAlign), 4);
    PutLE(out, uint32_t(blockAlign), 2);
    PutLE(out, uint32_t(bits), 2);
    out += "data";
    PutLE(out, dataBytes, 4);
    return out;
}

void WriteWav16(const std::string& path, int rate, int channels, const std::vector<int16_t>& samples)
{
    // Format tag 1 is integer PCM; the data size is two bytes per sample, over all channels.
    std::string out = WavHeader(rate, channels, 1, 16, uint32_t(samples.size() * 2));
    for (int16_t sample : samples)
        PutLE(out, uint16_t(sample), 2);
    WriteWholeFile(path, out);
}

void WriteWavFloat(const std::string& path, int rate, int channels, const std::vector<float>& samples)
{
    // Format tag 3 is IEEE floating point, stored here as 32-bit values without scaling or
    // clipping.
    std::string out = WavHeader(rate, channels, 3, 32, uint32_t(samples.size() * 4));
    for (float sample : samples) {
        uint32_t bits;
        // Copying the bytes gets the float's bit pattern without breaking the aliasing rules, so
        // PutLE can write it like an integer.
        std::memcpy(&bits, &sample, 4);
        PutLE(out, bits, 4);
    }
    WriteWholeFile(path, out);
}

std::vector<int16_t> ReadRawS16(const std::string& path)
{
    const std::string bytes = ReadWholeFile(path);
    // The division drops an odd last byte, as a recording cut off in the middle of a sample may
    // leave.
    std::vector<int16_t> samples(bytes.size() / 2);
    // Each byte goes through uint8_t first, since a negative char would spread its sign over the
    // other byte. The bytes C0 E0 give 0xE0C0, which is -8000.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(uint16_t(uint8_t(bytes[2 * i])) | uint16_t(uint8_t(bytes[2 * i + 1]) << 8));
    return samples;
}

// Goes through a temporary raw file beside the input, so that folder must be writable. An empty
// result means ffmpeg was missing or failed, or that it decoded no samples.
std::vector<int16_t> DecodeWithFfmpeg(const std::string& path, int rate, int channels)
{
    const std::string raw = path + ".decoded.raw";
    if (!RunHelper("ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", path, "-f", "s16le", "-c:a", "pcm_s16le", "-ar",
                              std::to_string(rate), "-ac", std::to_string(channels), raw}))
        return {};
    std::vector<int16_t> samples = ReadRawS16(raw);
    unlink(raw.c_str());
    return samples;
}

// Asks ffprobe for flat output, one key=value per line, and keeps every pair in all. A failed run
// returns the defaults, with ok false.
ProbeResult ProbeFile(const std::string& path)
{
    ProbeResult probe;
    ProcessResult run;
    const std::string entries = "format=format_name,duration:stream=codec_name,sample_fmt,bits_per_raw_sample,"
                                "sample_rate,channels,channel_layout,duration";
    if (!RunHelper("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries", entries, "-of", "flat", path},
                   &run))
        return probe;
    std::stringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        std::string value = line.substr(equals + 1);
        // String values arrive in quotes: codec_name="flac" is stored as flac.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        probe.all[line.substr(0, equals)] = value;
    }
    // The count check keeps a lookup of an absent key from inserting an empty entry into all.
    auto get = [&](const std::string& key) { return probe.all.count(key) ? probe.all[key] : std::string(); };
    probe.formatName = get("format.format_name");
    probe.codecName = get("streams.stream.0.codec_name");
    probe.sampleRate = std::atoi(get("streams.stream.0.sample_rate").c_str());
    probe.channels = std::atoi(get("streams.stream.0.channels").c_str());
    std::string duration = get("streams.stream.0.duration");
    // Some containers give no duration per stream, so the container's own is used then.
    if (duration.empty() || duration == "N/A")
        duration = get("format.duration");
    probe.duration = std::atof(duration.c_str());
    // A file without an audio stream can still be probed successfully, so ok depends on a codec
    // name being reported.
    probe.ok = !probe.codecName.empty();
    return probe;
}

// Searches sample by sample and accepts only a match that begins on a frame boundary. A needle
// shorter than framesToMatch is matched in full, and an empty one is never found.
long FindFrames(const std::vector<int16_t>& haystack, const std::vector<int16_t>& needle, int channels,
                size_t framesToMatch)
{
    const size_t count = std::min(needle.size(), framesToMatch * size_t(channels));
    if (count == 0)
        return -1;
    auto from = haystack.begin();
    for (;;) {
        auto found = std::search(from, haystack.end(), needle.begin(), needle.begin() + long(count));
        if (found == haystack.end())
            return -1;
        const long index = long(found - haystack.begin());
        if (index % channels == 0)
            return index / channels;
        // In stereo a match at sample 3 starts in the right channel, so the search resumes at
        // sample 4; resuming one sample on keeps overlapping matches reachable.
        from = found + 1;
    }
}

bool IsExcerptOf(const std::vector<int16_t>& excerpt, const std::vector<int16_t>& whole)
{
    if (excerpt.size() < 1000)
        return false;
    const long at = FindFrames(whole, excerpt, kServerChannels);
    // FindFrames compares just the opening frames, so the rest of the excerpt must be known to fit
    // before std::equal reads that far into whole.
    if (at < 0 || size_t(at) * kServerChannels + excerpt.size() > whole.size())
        return false;
    return std::equal(excerpt.begin(), excerpt.end(), whole.begin() + at * kServerChannels);
}

Span ActiveSpan(const std::vector<int16_t>& samples, int channels, int threshold)
{
    Span span;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(int(samples[i])) > threshold) {
            // Any channel can make a frame active: in stereo, sample 5 belongs to frame 2, which
            // puts end at 3. Without a loud sample the span keeps its -1 values and frames() is 0.
            const long frame = long(i / size_t(channels));
            if (span.first < 0)
                span.first = frame;
            span.end = frame + 1;
        }
    }
    return span;
}

// For each lag, sums the products over the overlapping frames and divides by both signals'
// energies, so a quieter copy still scores 1. The result is never below 0, even for inverted
// signals.
double BestCorrelation(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int channels, long maxLag)
{
    double best = 0;
    const long framesA = long(a.size()) / channels, framesB = long(b.size()) / channels;
    for (long lag = -maxLag; lag <= maxLag; ++lag) {
        double ab = 0, aa = 0, bb = 0;
        // A positive lag means b runs late. For lag -3 the loop starts at frame 3, which keeps f +
        // lag from going negative.
        for (long f = std::max(0L, -lag); f < framesA && f + lag < framesB; ++f) {
            for (int c = 0; c < channels; ++c) {
                const double x = a[size_t(f * channels + c)], y = b[size_t((f + lag) * channels + c)];
                ab += x * y;
                aa += x * x;
                bb += y * y;
            }
        }
        // A silent overlap has no energy to divide by and is skipped.
        if (aa > 0 && bb > 0)
            best = std::max(best, ab / std::sqrt(aa * bb));
    }
    return best;
}

MonitorCapture::~MonitorCapture()
{
    // Covers a test that leaves early without Stop: destroying a joinable std::thread would
    // terminate the whole program.
    if (mThread.joinable()) {
        mStopSignal = SIGINT;
        mThread.join();
    }
}

void MonitorCapture::Start()
{
    const std::string parecord = FindProgram("parecord");
    // The thread uses this object's members until it is joined, so the object must stay in place
    // while recording.
    mThread = std::thread([this, parecord] {
        ProcessOptions options;
        options.signalWhenSet = &mStopSignal;
        options.keepInputOpen = true;
        options.timeoutSeconds = 90;
        std::vector<std::string> argv{parecord,
                                      "--raw",
                                      "--format=s16le",
                                      "--rate=44100",
                                      "--channels=" + std::to_string(mChannels),
                                      "--latency-msec=20",
                                      "--device=" + mSource};
        if (!mChannelMap.empty())
            argv.push_back("--channel-map=" + mChannelMap);
        argv.push_back(mPath);
        mResult = RunProcess(argv, options);
    });
    // The monitor delivers silence from the start, so a growing file means
    // the recorder is running.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    struct stat info {};
    // After ten seconds the wait ends even if no file has grown; the test then goes on with
    // whatever is recorded.
    while (std::chrono::steady_clock::now() < giveUp && !(stat(mPath.c_str(), &info) == 0 && info.st_size > 0))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

std::vector<int16_t> MonitorCapture::Stop()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // RunProcess polls this flag and passes the signal on to the recorder. The join must come
    // before the read, so that the recorder has exited and its file is final.
    mStopSignal = SIGINT;
    if (mThread.joinable())
        mThread.join();
    return ReadRawS16(mPath);
}

BackgroundPlayer::BackgroundPlayer(const std::string& path, const std::string& sink)
{
    const std::string paplay = FindProgram("paplay");
    // Path and sink are captured by value because the caller's strings may be gone before the
    // thread uses them.
    mThread = std::thread([this, paplay, path, sink] {
        ProcessOptions options;
        options.signalWhenSet = &mStopSignal;
        options.timeoutSeconds = 90;
        mResult = RunProcess({paplay, "--device=" + sink, path}, options);
    });
}

BackgroundPlayer::~BackgroundPlayer()
{
    // No signal is sent here, so destruction waits for playback to end or time out.
    if (mThread.joinable())
        mThread.join();
}

ProcessResult BackgroundPlayer::Finish()
{
    // mResult is written by the thread, so it may be read only after the join.
    if (mThread.joinable())
        mThread.join();
    return mResult;
}

ProcessResult BackgroundPlayer::Stop()
{
    // Must be set before Finish joins, or the file would play to its end.
    mStopSignal = SIGTERM;
    return Finish();
}

std::string WriteAlsaConfiguration(const TemporaryDirectory& directory)
{
    const char* server = std::getenv("PULSE_SERVER");
    const std::string quoted = std::string("\"") + (server != nullptr ? server : "") + "\"";
    const std::string path = directory.file("asound.conf");
    WriteWholeFile(path, "pcm.!default { type pulse server " + quoted + " }\n" + "ctl.!default { type pulse server " +
                             quoted + " }\n" + "pcm.nocard { type hw card 9 }\n");
    return path;
}

std::vector<std::pair<std::string, std::string>> AlsaOnlyEnvironment(const std::string& configuration)
{
    // For /tmp/t/asound.conf this gives unix:/tmp/t/no-server/native. The configuration holds the
    // real server address as text, so ALSA's plugin does not depend on this variable.
    const std::string nowhere = configuration.substr(0, configuration.rfind('/')) + "/no-server/native";
    return {{"ALSA_CONFIG_PATH", configuration}, {"PULSE_SERVER", "unix:" + nowhere}};
}
