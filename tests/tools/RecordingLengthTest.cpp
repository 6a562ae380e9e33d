// A timed recording lasts the time asked for, in every type and data format
// Ostrell writes, as other programs and our own reader read it. Each test
// records every pair at once, at one rate and one length, from a sink of
// that rate on the private server (PulseAudio, or PipeWire's pulse server
// where SOUND_SERVER=pipewire started it).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

#include "AudioFile.h"
#include "AudioFixtures.h"
#include "ProcessRunner.h"
#include "TemporaryDirectory.h"
#include "ToolPaths.h"
#include "WholeFile.h"

namespace {

// How each file type keeps the end of its last packet, and so how its length
// is read without our own code.
enum class Kept {
    Frames,        // linear PCM and its kin: every frame is sound (ffprobe)
    FlacTotal,     // FLAC's total samples (ffprobe)
    CafTable,      // the CAF packet table's valid frames
    Mpeg4End,      // the edit list and the last sample's length (ffprobe's packets)
    OggGranule,    // the last page's granule position, less the pre-skip
    WholePackets,  // nothing: ADTS holds whole packets, priming included
};

struct Pair {
    const char* fileName;
    const char* format;
    Kept kept;
};

const Pair kPairs[] = {
    {"lpcm.caf", "lpcm", Kept::Frames},     {"aac.caf", "aac", Kept::CafTable},
    {"alac.caf", "alac", Kept::CafTable},   {"ulaw.caf", "ulaw", Kept::Frames},
    {"alaw.caf", "alaw", Kept::Frames},     {"ima4.caf", "ima4", Kept::Frames},
    {"lpcm.wav", "lpcm", Kept::Frames},     {"ulaw.wav", "ulaw", Kept::Frames},
    {"alaw.wav", "alaw", Kept::Frames},     {"lpcm.aiff", "lpcm", Kept::Frames},
    {"lpcm.aifc", "lpcm", Kept::Frames},    {"ulaw.aifc", "ulaw", Kept::Frames},
    {"alaw.aifc", "alaw", Kept::Frames},    {"ima4.aifc", "ima4", Kept::Frames},
    {"lpcm.au", "lpcm", Kept::Frames},      {"ulaw.au", "ulaw", Kept::Frames},
    {"alaw.au", "alaw", Kept::Frames},      {"aac.m4a", "aac", Kept::Mpeg4End},
    {"alac.m4a", "alac", Kept::Mpeg4End},   {"aac.mp4", "aac", Kept::Mpeg4End},
    {"flac.flac", "flac", Kept::FlacTotal}, {"opus.opus", "opus", Kept::OggGranule},
    {"aac.aac", "aac", Kept::WholePackets},
};

// IMA4 packets hold 64 frames, whole ones only: up to 63 frames over.
constexpr double kToleranceSeconds = 0.005;

// Recorders run a few at a time, and start apart. On a small machine a
// crowd of them, beside the server's own work, wakes late for its stop and
// records that much more; and a server refuses connections that come faster
// than it accepts them.
constexpr size_t kRecordersAtOnce = 8;

unsigned long long BigEndian(const std::string& bytes, size_t at, int count)
{
    unsigned long long value = 0;
    for (int i = 0; i < count; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + size_t(i)]);
    return value;
}

// The valid frames a CAF file's packet table states, or -1.
long long CafValidFrames(const std::string& bytes)
{
    for (size_t at = 8; at + 12 <= bytes.size();) {
        const unsigned long long size = BigEndian(bytes, at + 4, 8);
        if (bytes.compare(at, 4, "pakt") == 0 && at + 12 + 24 <= bytes.size())
            return static_cast<long long>(BigEndian(bytes, at + 12 + 8, 8));
        if (size > bytes.size())
            break;
        at += 12 + size_t(size);
    }
    return -1;
}

// The last Ogg page's granule position less the Opus pre-skip, or -1.
long long OggOpusEnd(const std::string& bytes)
{
    long long granule = -1;
    long long preSkip = -1;
    for (size_t at = 0; at + 27 <= bytes.size() && bytes.compare(at, 4, "OggS") == 0;) {
        long long position = 0;
        for (int i = 7; i >= 0; --i)
            position = position << 8 | static_cast<unsigned char>(bytes[at + 6 + size_t(i)]);
        const size_t segments = static_cast<unsigned char>(bytes[at + 26]);
        size_t body = 0;
        for (size_t i = 0; i < segments && at + 27 + i < bytes.size(); ++i)
            body += static_cast<unsigned char>(bytes[at + 27 + i]);
        const size_t data = at + 27 + segments;
        if (preSkip < 0 && bytes.compare(data, 8, "OpusHead") == 0 && data + 12 <= bytes.size())
            preSkip = static_cast<unsigned char>(bytes[data + 10]) | static_cast<unsigned char>(bytes[data + 11]) << 8;
        granule = position;
        at = data + body;
    }
    return granule < 0 || preSkip < 0 ? -1 : granule - preSkip;
}

// Where the last MPEG-4 sample's sound ends and how long that sample is, in
// the stream's time base (from ffprobe's packets, which start at the edit).
struct Mpeg4Ending {
    long long end = -1;
    long long lastDuration = -1;
};

Mpeg4Ending Mpeg4End(const std::string& path)
{
    Mpeg4Ending ending;
    ProcessResult run;
    if (!RunHelper(
            "ffprobe",
            {"-v", "error", "-select_streams", "a:0", "-show_entries", "packet=pts,duration", "-of", "csv=p=0", path},
            &run))
        return ending;
    std::stringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
        long long pts = 0, duration = 0;
        if (std::sscanf(line.c_str(), "%lld,%lld", &pts, &duration) == 2)
            ending = Mpeg4Ending{pts + duration, duration};
    }
    return ending;
}

// The frames our own reader says the file plays: the packet table's valid
// frames where the file keeps one, else its duration.
long long ReaderFrames(const std::string& path, double rate)
{
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(path.c_str()),
                                                           CFIndex(path.size()), false);
    AudioFileID file = nullptr;
    const OSStatus status = AudioFileOpenURL(url, kAudioFileReadPermission, 0, &file);
    CFRelease(url);
    if (status != 0)
        return -1;
    AudioFilePacketTableInfo table{};
    UInt32 size = sizeof table;
    long long frames = -1;
    if (AudioFileGetProperty(file, kAudioFilePropertyPacketTableInfo, &size, &table) == 0) {
        frames = table.mNumberValidFrames;
    } else {
        Float64 seconds = 0;
        size = sizeof seconds;
        if (AudioFileGetProperty(file, kAudioFilePropertyEstimatedDuration, &size, &seconds) == 0)
            frames = std::llround(seconds * rate);
    }
    AudioFileClose(file);
    return frames;
}

struct LengthCase {
    int rate;
    const char* seconds;
};

std::ostream& operator<<(std::ostream& out, const LengthCase& c)
{
    return out << c.rate << " Hz, " << c.seconds << " s";
}

class RecordingLength : public testing::TestWithParam<LengthCase> {
protected:
    void SetUp() override
    {
        // A sink of the rate under test, made the default, so that Ostrell
        // records at the rate of its monitor.
        sink = "length_sink_" + std::to_string(GetParam().rate);
        ProcessResult load;
        ASSERT_TRUE(RunHelper("pactl",
                              {"load-module", "module-null-sink", "sink_name=" + sink,
                               "rate=" + std::to_string(GetParam().rate), "channels=2", "norewinds=1"},
                              &load))
            << load.err;
        module = load.out.substr(0, load.out.find('\n'));
        ASSERT_TRUE(RunHelper("pactl", {"set-default-sink", sink}));
        ASSERT_TRUE(RunHelper("pactl", {"set-default-source", sink + ".monitor"}));
    }
    void TearDown() override
    {
        if (!module.empty())
            RunHelper("pactl", {"unload-module", module});
    }

    TemporaryDirectory directory;
    std::string module;
    std::string sink;
};

// What the readings of a recording's length say is wrong, a line each;
// empty when every reading is within the tolerance.
std::string LengthFaults(const Pair& pair, const std::string& path, const LengthCase& c)
{
    const ProbeResult probe = ProbeFile(path);
    if (!probe.ok)
        return "ffprobe cannot read it\n";
    const double seconds = std::atof(c.seconds);
    // Opus always runs at 48 kHz.
    const double rate = pair.kept == Kept::OggGranule ? 48000 : c.rate;
    const long long wanted = std::llround(seconds * rate);
    const long long slack = std::llround(kToleranceSeconds * rate);
    std::ostringstream faults;
    const auto check = [&](const char* reading, long long frames, long long low, long long high) {
        if (frames < low || frames > high)
            faults << reading << ": " << frames << " frames, not " << low << " to " << high << "\n";
    };
    const auto checkExact = [&](const char* reading, long long frames) {
        check(reading, frames, wanted - slack, wanted + slack);
    };
    const long long probed = std::llround(probe.duration * rate);
    switch (pair.kept) {
    case Kept::Frames:
    case Kept::FlacTotal: checkExact("ffprobe", probed); break;
    case Kept::CafTable: checkExact("packet table", CafValidFrames(ReadWholeFile(path))); break;
    case Kept::Mpeg4End: {
        const Mpeg4Ending ending = Mpeg4End(path);
        checkExact("end of the last sample", ending.end);
        if (ending.lastDuration <= 0)
            faults << "the last sample lasts " << ending.lastDuration << "\n";
        checkExact("ffprobe", probed);
        break;
    }
    case Kept::OggGranule: checkExact("granule position", OggOpusEnd(ReadWholeFile(path))); break;
    case Kept::WholePackets:
        // The priming packet and the packets that cover the time asked.
        check("decoded by ffmpeg", static_cast<long long>(DecodeWithFfmpeg(path, c.rate, 2).size() / 2),
              wanted + 1024 - slack, wanted + 2048 + slack);
        return faults.str();
    }
    checkExact("our reader", ReaderFrames(path, rate));
    return faults.str();
}

ProcessResult Record(const Pair& pair, const LengthCase& c, const TemporaryDirectory& directory)
{
    return RunProcess({kOstrell, "-d", pair.format, "-s", c.seconds, directory.file(pair.fileName)});
}

TEST_P(RecordingLength, EveryTypeAndFormatIsTheTimeAsked)
{
    const LengthCase& c = GetParam();
    const std::string tone = directory.file("tone.wav");
    // Played until the last recording is done.
    WriteWav16(tone, c.rate, 2, Tone(size_t(c.rate) * 60, 2, c.rate, 440, 12000));
    BackgroundPlayer player(tone, sink);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    std::vector<ProcessResult> runs(std::size(kPairs));
    for (size_t first = 0; first < std::size(kPairs); first += kRecordersAtOnce) {
        std::vector<std::thread> recorders;
        for (size_t i = first; i < std::min(first + kRecordersAtOnce, std::size(kPairs)); ++i) {
            recorders.emplace_back([&, i] { runs[i] = Record(kPairs[i], c, directory); });
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        for (std::thread& recorder : recorders)
            recorder.join();
    }

    for (size_t i = 0; i < std::size(kPairs); ++i) {
        const Pair& pair = kPairs[i];
        SCOPED_TRACE(pair.fileName);
        ASSERT_TRUE(runs[i].exited);
        ASSERT_EQ(runs[i].exitStatus, 0) << runs[i].err;
        std::string faults = LengthFaults(pair, directory.file(pair.fileName), c);
        if (!faults.empty()) {
            // A recorder that woke late on a busy machine is recorded again,
            // alone; a length that is wrong by design is wrong both times.
            std::fprintf(stderr, "%s recorded again, as it was off:\n%s", pair.fileName, faults.c_str());
            const ProcessResult again = Record(pair, c, directory);
            ASSERT_EQ(again.exitStatus, 0) << again.err;
            faults = LengthFaults(pair, directory.file(pair.fileName), c);
        }
        EXPECT_EQ(faults, "");
    }
    player.Stop();
}

INSTANTIATE_TEST_SUITE_P(Lengths, RecordingLength,
                         testing::Values(LengthCase{44100, "2"}, LengthCase{44100, "2.01"}, LengthCase{48000, "2"},
                                         LengthCase{48000, "2.01"}),
                         [](const testing::TestParamInfo<LengthCase>& test) {
                             std::string name = std::to_string(test.param.rate) + "Hz_" + test.param.seconds + "s";
                             for (char& ch : name)
                                 if (ch == '.')
                                     ch = '_';
                             return name;
                         });

}  // namespace
