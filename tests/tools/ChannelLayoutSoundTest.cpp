// Multichannel files on multichannel sinks of the private server: a tone of
// its own on every channel, and each tone must come out of the speaker the
// file names for it (and a recording must say where each tone came from).

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>

#include "AudioFixtures.h"
#include "ProcessRunner.h"
#include "TemporaryDirectory.h"
#include "ToolPaths.h"

namespace {

// The server's names for speakers, and FFmpeg's for the same ones.
struct Speaker {
    const char* server;
    const char* ffmpeg;
    double frequency;  // the tone a test file carries on it
};

// The LFE tone is low: encoders keep little of that channel's band.
const Speaker kSpeakers[] = {
    {"front-left", "FL", 440}, {"front-right", "FR", 660}, {"front-center", "FC", 880}, {"lfe", "LFE", 80},
    {"rear-left", "BL", 1100}, {"rear-right", "BR", 1320}, {"side-left", "SL", 1540},   {"side-right", "SR", 1760},
};

const Speaker& SpeakerNamed(const std::string& name)
{
    for (const Speaker& s : kSpeakers)
        if (name == s.server || name == s.ffmpeg)
            return s;
    throw std::runtime_error("no speaker " + name);
}

std::vector<std::string> Split(const std::string& text)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos)
            return parts;
        start = comma + 1;
    }
}

const std::map<std::string, std::string> kLayouts = {
    {"quad", "FL,FR,BL,BR"},
    {"5.1", "FL,FR,FC,LFE,BL,BR"},
    {"7.1", "FL,FR,FC,LFE,BL,BR,SL,SR"},
};

// Power of one frequency in one channel of interleaved samples (Goertzel).
double ToneLevel(const std::vector<int16_t>& samples, int channels, int channel, size_t first, size_t frames,
                 double frequency)
{
    const double w = 2 * M_PI * frequency / kServerRate;
    const double coefficient = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = first; i < first + frames; ++i) {
        const double s0 = samples[i * size_t(channels) + size_t(channel)] / 32768.0 + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - coefficient * s1 * s2)) / double(frames);
}

// A file of two seconds with the tone of each of layout's speakers on its
// channel, made by ffmpeg with the codec arguments given.
std::string MakeToneFile(const TemporaryDirectory& directory, const std::string& name, const std::string& layout,
                         const std::vector<std::string>& codec)
{
    const std::vector<std::string> channels = Split(kLayouts.at(layout));
    std::string graph, inputs, map;
    for (size_t i = 0; i < channels.size(); ++i) {
        const std::string label = "[c" + std::to_string(i) + "]";
        graph += "sine=f=" + std::to_string(int(SpeakerNamed(channels[i]).frequency)) + ":d=2:r=44100" + label + ";";
        inputs += label;
        map += (i ? "|" : "") + std::to_string(i) + ".0-" + channels[i];
    }
    graph += inputs + "join=inputs=" + std::to_string(channels.size()) + ":channel_layout=" + layout + ":map=" + map +
             "[out]";
    std::vector<std::string> argv{"-nostdin", "-v", "error", "-y", "-filter_complex", graph, "-map", "[out]"};
    argv.insert(argv.end(), codec.begin(), codec.end());
    const std::string path = directory.file(name);
    argv.push_back(path);
    return RunHelper("ffmpeg", argv) ? path : "";
}

// A plain (not extensible) WAVE file, which names no speakers: the
// channels are in the conventional 5.1 order.
std::string MakePlainWave(const TemporaryDirectory& directory)
{
    const std::vector<std::string> channels = Split(kLayouts.at("5.1"));
    const size_t frames = 2 * kServerRate;
    std::vector<int16_t> samples(frames * channels.size());
    for (size_t c = 0; c < channels.size(); ++c) {
        const double f = SpeakerNamed(channels[c]).frequency;
        for (size_t i = 0; i < frames; ++i)
            samples[i * channels.size() + c] = int16_t(4000 * std::sin(2 * M_PI * f * double(i) / kServerRate));
    }
    const std::string path = directory.file("plain.wav");
    WriteWav16(path, kServerRate, int(channels.size()), samples);
    return path;
}

// A null sink of its own with the given speakers, made the default sink
// and its monitor the default source while the object lives.
class Sink {
public:
    explicit Sink(const std::string& speakers)
        : mMap(speakers)
    {
        ProcessResult result;
        const std::string channels = std::to_string(Split(speakers).size());
        if (!RunHelper("pactl",
                       {"load-module", "module-null-sink", "sink_name=layout_sink", "rate=44100",
                        "channels=" + channels, "channel_map=" + speakers, "norewinds=1"},
                       &result))
            return;
        mModule = result.out;
        while (!mModule.empty() && (mModule.back() == '\n' || mModule.back() == ' '))
            mModule.pop_back();
        RunHelper("pactl", {"set-default-sink", "layout_sink"});
        RunHelper("pactl", {"set-default-source", "layout_sink.monitor"});
    }
    ~Sink()
    {
        RunHelper("pactl", {"set-default-sink", "test_sink"});
        RunHelper("pactl", {"set-default-source", "test_sink.monitor"});
        if (!mModule.empty())
            RunHelper("pactl", {"unload-module", mModule});
    }
    bool ok() const { return !mModule.empty(); }
    const std::string& map() const { return mMap; }
    int channels() const { return int(Split(mMap).size()); }

private:
    std::string mMap;
    std::string mModule;
};

// Where the tones of the played file's speakers must be heard: on each
// sink speaker, the file's speakers that must be there; the file's other
// speakers must not.
struct LayoutCase {
    const char* name;
    const char* fileLayout;          // a kLayouts key
    std::vector<std::string> codec;  // ffmpeg arguments; empty: our plain WAVE
    const char* fileName;
    const char* sinkMap;
    std::map<std::string, std::set<std::string>> heard;  // empty: each speaker its own tone
};

std::ostream& operator<<(std::ostream& out, const LayoutCase& c) { return out << c.name; }

::testing::AssertionResult TonesWhereNamed(const std::vector<int16_t>& captured, const std::string& sinkMap,
                                           const std::string& fileLayout,
                                           const std::map<std::string, std::set<std::string>>& heard)
{
    const std::vector<std::string> sink = Split(sinkMap);
    const std::vector<std::string> file = Split(kLayouts.at(fileLayout));
    const int channels = int(sink.size());
    const size_t frames = captured.size() / size_t(channels);
    // Half a second from early in the sound.
    const Span active = ActiveSpan(captured, channels, 500);
    if (active.frames() < kServerRate * 3 / 4)
        return ::testing::AssertionFailure() << "only " << active.frames() << " frames of sound in " << frames;
    const size_t first = size_t(active.first) + size_t(active.frames()) / 8;
    const size_t length = kServerRate / 2;
    for (int c = 0; c < channels; ++c) {
        std::set<std::string> wanted;
        if (heard.empty())
            wanted = {SpeakerNamed(sink[size_t(c)]).ffmpeg};
        else
            wanted = heard.at(sink[size_t(c)]);
        double weakestWanted = 1e9, strongestOther = 0;
        std::string weakName, strongName;
        for (const std::string& f : file) {
            const double level = ToneLevel(captured, channels, c, first, length, SpeakerNamed(f).frequency);
            if (wanted.count(f) && level < weakestWanted)
                weakestWanted = level, weakName = f;
            if (!wanted.count(f) && level > strongestOther)
                strongestOther = level, strongName = f;
        }
        if (weakestWanted < 0.002 || weakestWanted < 20 * strongestOther)
            return ::testing::AssertionFailure() << "speaker " << sink[size_t(c)] << ": " << weakName << " at "
                                                 << weakestWanted << ", " << strongName << " at " << strongestOther;
    }
    return ::testing::AssertionSuccess();
}

// Plays the case's file, through ALSA (its pulse plugin on the private
// server, where no server answers the tool itself) or straight to the
// server, and checks each tone on its speaker.
void PlayAndExpectTonesWhereNamed(const LayoutCase& c, bool throughAlsa)
{
    TemporaryDirectory directory;
    const std::string path =
        c.codec.empty() ? MakePlainWave(directory) : MakeToneFile(directory, c.fileName, c.fileLayout, c.codec);
    ASSERT_FALSE(path.empty()) << "ffmpeg could not make the file";
    Sink sink(c.sinkMap);
    ASSERT_TRUE(sink.ok());

    MonitorCapture capture(directory.file("capture.raw"), sink.channels(), sink.map(), "layout_sink.monitor");
    capture.Start();
    ProcessOptions options;
    if (throughAlsa)
        options.environment = AlsaOnlyEnvironment(WriteAlsaConfiguration(directory));
    options.timeoutSeconds = 60;
    const ProcessResult run = RunProcess({kWrenby, path}, options);
    const std::vector<int16_t> captured = capture.Stop();
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(TonesWhereNamed(captured, c.sinkMap, c.fileLayout, c.heard));
}

class ChannelLayoutPlayback : public testing::TestWithParam<LayoutCase> {};

TEST_P(ChannelLayoutPlayback, EveryToneOnItsNamedSpeaker) { PlayAndExpectTonesWhereNamed(GetParam(), false); }

const char k51[] = "front-left,front-right,front-center,lfe,rear-left,rear-right";
const char k71[] = "front-left,front-right,front-center,lfe,rear-left,rear-right,side-left,side-right";
const char kQuad[] = "front-left,front-right,rear-left,rear-right";

INSTANTIATE_TEST_SUITE_P(
    Files, ChannelLayoutPlayback,
    testing::Values(LayoutCase{"Wave51Plain", "5.1", {}, "plain.wav", k51, {}},
                    LayoutCase{"Wave51Extensible", "5.1", {"-c:a", "pcm_s16le"}, "ext.wav", k51, {}},
                    LayoutCase{"Flac51", "5.1", {"-c:a", "flac"}, "t.flac", k51, {}},
                    LayoutCase{"Aac51", "5.1", {"-c:a", "aac"}, "t.m4a", k51, {}},
                    LayoutCase{"Vorbis51", "5.1", {"-c:a", "libvorbis"}, "t.ogg", k51, {}},
                    LayoutCase{"Opus51", "5.1", {"-c:a", "libopus"}, "t.opus", k51, {}},
                    LayoutCase{"Wave71", "7.1", {"-c:a", "pcm_s16le"}, "t.wav", k71, {}},
                    LayoutCase{"WaveQuad", "quad", {"-c:a", "pcm_s16le"}, "t.wav", kQuad, {}},
                    LayoutCase{"Aiff51", "5.1", {"-c:a", "pcm_s16be"}, "t.aiff", k51, {}},
                    // The server's own downmix: the centre on both sides, each rear on its
                    // own side, the LFE nowhere.
                    LayoutCase{"Wave51OnStereo",
                               "5.1",
                               {"-c:a", "pcm_s16le"},
                               "t.wav",
                               "front-left,front-right",
                               {{"front-left", {"FL", "FC", "BL"}}, {"front-right", {"FR", "FC", "BR"}}}}),
    [](const testing::TestParamInfo<LayoutCase>& test) { return std::string(test.param.name); });

class AlsaChannelLayoutPlayback : public testing::TestWithParam<LayoutCase> {};

// The same through ALSA: each channel still reaches its speaker.
TEST_P(AlsaChannelLayoutPlayback, EveryToneOnItsNamedSpeaker) { PlayAndExpectTonesWhereNamed(GetParam(), true); }

INSTANTIATE_TEST_SUITE_P(Files, AlsaChannelLayoutPlayback,
                         testing::Values(LayoutCase{"Wave51Plain", "5.1", {}, "plain.wav", k51, {}},
                                         LayoutCase{"Flac51", "5.1", {"-c:a", "flac"}, "t.flac", k51, {}},
                                         LayoutCase{"Wave71", "7.1", {"-c:a", "pcm_s16le"}, "t.wav", k71, {}}),
                         [](const testing::TestParamInfo<LayoutCase>& test) { return std::string(test.param.name); });

// A six-channel recording of a 5.1 sink's monitor: the file says 5.1 and
// each tone is in its named channel.
struct LayoutRecordCase {
    const char* name;
    const char* fileName;
    std::vector<std::string> options;
};

std::ostream& operator<<(std::ostream& out, const LayoutRecordCase& c) { return out << c.name; }

class ChannelLayoutRecording : public testing::TestWithParam<LayoutRecordCase> {};

TEST_P(ChannelLayoutRecording, FileStatesWhereEachToneCameFrom)
{
    const LayoutRecordCase& c = GetParam();
    TemporaryDirectory directory;
    const std::string source = MakeToneFile(directory, "source.wav", "5.1", {"-c:a", "pcm_s16le"});
    ASSERT_FALSE(source.empty());
    Sink sink(k51);
    ASSERT_TRUE(sink.ok());

    BackgroundPlayer player(source);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<std::string> argv{kOstrell, "-c", "6", "-s", "1"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    const std::string path = directory.file(c.fileName);
    argv.push_back(path);
    const ProcessResult record = RunProcess(argv);
    player.Finish();
    ASSERT_TRUE(record.exited);
    EXPECT_EQ(record.exitStatus, 0);
    EXPECT_EQ(record.err, "");

    const ProbeResult probe = ProbeFile(path);
    ASSERT_TRUE(probe.ok);
    ASSERT_TRUE(probe.all.count("streams.stream.0.channel_layout"));
    EXPECT_EQ(probe.all.at("streams.stream.0.channel_layout"), "5.1");
    const std::vector<int16_t> decoded = DecodeWithFfmpeg(path, kServerRate, 6);
    EXPECT_TRUE(TonesWhereNamed(decoded, k51, "5.1", {}));
}

INSTANTIATE_TEST_SUITE_P(Files, ChannelLayoutRecording,
                         testing::Values(LayoutRecordCase{"Wave", "take.wav", {}},
                                         LayoutRecordCase{"Caf", "take.caf", {}},
                                         LayoutRecordCase{"Flac", "take.flac", {"-d", "flac"}},
                                         LayoutRecordCase{"AacInM4a", "take.m4a", {"-d", "aac"}},
                                         LayoutRecordCase{"Opus", "take.opus", {"-d", "opus"}}),
                         [](const testing::TestParamInfo<LayoutRecordCase>& test) {
                             return std::string(test.param.name);
                         });

}  // namespace

namespace {

// The valid frames a CAF file's packet table header states, or -1.
long long CafValidFrames(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto be = [&bytes](size_t at, int count) {
        unsigned long long v = 0;
        for (int i = 0; i < count; ++i)
            v = v << 8 | static_cast<unsigned char>(bytes[at + size_t(i)]);
        return v;
    };
    for (size_t at = 8; at + 12 <= bytes.size();) {
        const std::string type = bytes.substr(at, 4);
        const unsigned long long size = be(at + 4, 8);
        if (type == "pakt" && at + 12 + 24 <= bytes.size())
            return static_cast<long long>(be(at + 12 + 8, 8));
        if (size > bytes.size())
            break;
        at += 12 + size_t(size);
    }
    return -1;
}

struct LengthCase {
    const char* name;
    const char* fileName;
};

std::ostream& operator<<(std::ostream& out, const LengthCase& c) { return out << c.name; }

class EncodedRecordingLength : public testing::TestWithParam<LengthCase> {};

// A timed AAC recording lasts the time asked for as other programs read it:
// the encoder's priming and remainder are kept where the file type keeps
// them. FFmpeg 5.1 reads MPEG-4 edit lists but not CAF's packet table
// header, so CAF's length is what that header says.
TEST_P(EncodedRecordingLength, TimedAacIsTheTimeAsked)
{
    TemporaryDirectory directory;
    const std::string path = directory.file(GetParam().fileName);
    const ProcessResult record = RunProcess({kOstrell, "-d", "aac", "-s", "2", path});
    ASSERT_TRUE(record.exited);
    EXPECT_EQ(record.exitStatus, 0);
    const ProbeResult probe = ProbeFile(path);
    ASSERT_TRUE(probe.ok);
    const bool caf = probe.formatName == "caf";
    const double seconds = caf ? double(CafValidFrames(path)) / probe.sampleRate : probe.duration;
    // Priming alone is 23 ms; within half of that tells a file that keeps
    // it from one that does not, however busy the machine (bench/ measures
    // the timing itself).
    EXPECT_NEAR(seconds, 2.0, 0.010);
}

INSTANTIATE_TEST_SUITE_P(Files, EncodedRecordingLength,
                         testing::Values(LengthCase{"M4a", "take.m4a"}, LengthCase{"Caf", "take.caf"}),
                         [](const testing::TestParamInfo<LengthCase>& test) { return std::string(test.param.name); });

}  // namespace

namespace {

// The lag (in frames, within maxLag) at which b best matches a's first
// frames, and how well.
struct Alignment {
    long lag = 0;
    double correlation = 0;
};

Alignment BestLag(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int channels, long frames, long maxLag)
{
    Alignment best;
    const long framesB = long(b.size()) / channels;
    for (long lag = -maxLag; lag <= maxLag; ++lag) {
        double ab = 0, aa = 0, bb = 0;
        for (long f = 0; f < frames; ++f) {
            if (f + lag < 0 || f + lag >= framesB || f * channels >= long(a.size()))
                continue;
            for (int c = 0; c < channels; ++c) {
                const double x = a[size_t(f * channels + c)], y = b[size_t((f + lag) * channels + c)];
                ab += x * y, aa += x * x, bb += y * y;
            }
        }
        const double r = aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
        if (r > best.correlation)
            best = Alignment{lag, r};
    }
    return best;
}

struct StartCase {
    const char* name;
    const char* fileName;
    std::vector<std::string> codec;
    long endSlack;  // frames the end may run over
};

std::ostream& operator<<(std::ostream& out, const StartCase& c) { return out << c.name; }

class EncodedPlaybackStart : public testing::TestWithParam<StartCase> {};

// A file made by ffmpeg starts with the encoder's priming, which its edit
// list or pre-skip leaves out: played, the sound starts with the source's
// first frame, not a packet later.
TEST_P(EncodedPlaybackStart, StartsOnItsFirstFrame)
{
    const StartCase& c = GetParam();
    TemporaryDirectory directory;
    const std::vector<int16_t> source = Noise(size_t(kServerRate), kServerChannels, 11, 12000);
    WriteWav16(directory.file("source.wav"), kServerRate, kServerChannels, source);
    const std::string path = directory.file(c.fileName);
    std::vector<std::string> argv{"-nostdin", "-v", "error", "-y", "-i", directory.file("source.wav")};
    argv.insert(argv.end(), c.codec.begin(), c.codec.end());
    argv.push_back(path);
    ASSERT_TRUE(RunHelper("ffmpeg", argv));

    MonitorCapture capture(directory.file("capture.raw"));
    capture.Start();
    ProcessOptions options;
    options.timeoutSeconds = 60;
    const ProcessResult run = RunProcess({kWrenby, path}, options);
    const std::vector<int16_t> captured = capture.Stop();
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.err, "");

    // The monitor gives digital silence until the first frame played.
    const Span played = ActiveSpan(captured, kServerChannels, 0);
    ASSERT_GT(played.frames(), kServerRate / 2);
    const std::vector<int16_t> heard(captured.begin() + played.first * kServerChannels, captured.end());
    // FFmpeg's own decoding, which leaves the priming out, is the reference.
    const std::vector<int16_t> reference = DecodeWithFfmpeg(path, kServerRate, kServerChannels);
    ASSERT_FALSE(reference.empty());
    const Alignment alignment = BestLag(reference, heard, kServerChannels, 4096, 2048);
    EXPECT_GT(alignment.correlation, 0.9);
    EXPECT_LE(std::labs(alignment.lag), 4) << "the sound starts " << alignment.lag << " frames late";
    // And it ends with the source: the remainder is not played either.
    EXPECT_GE(double(played.frames()), double(kServerRate) - 64);
    EXPECT_LE(double(played.frames()), double(kServerRate) + double(c.endSlack));
}

// Ogg Opus ends where its last packet does: the position of its last page
// is not read yet.
INSTANTIATE_TEST_SUITE_P(Files, EncodedPlaybackStart,
                         testing::Values(StartCase{"AacInM4a", "source.m4a", {"-c:a", "aac", "-b:a", "256k"}, 64},
                                         StartCase{"OggOpus", "source.opus", {"-c:a", "libopus"}, 960 + 64}),
                         [](const testing::TestParamInfo<StartCase>& test) { return std::string(test.param.name); });

}  // namespace
