// The texts of the tools' status lines on a terminal.

#include <gtest/gtest.h>

#include <limits>

#include "PlaybackProgress.h"
#include "RecordingProgress.h"
#include "TerminalLine.h"

namespace {

// Checks the exact texts of the status lines without a terminal or a recording: a time in seconds,
// a playback position with its total, and a recording time with a peak level per channel. The
// comparisons include blanks, so a change of padding fails here too. Times are cut to whole
// seconds: 3599.9 stays 59:59, and 36000 + 61 gives 10:01:01. Negative and NaN inputs must give
// 0:00.
TEST(TerminalTimeText, MinutesAndSecondsThenHours)
{
    const struct {
        double seconds;
        const char* text;
    } cases[] = {{0, "0:00"},
                 {0.99, "0:00"},
                 {7.5, "0:07"},
                 {65, "1:05"},
                 {3599.9, "59:59"},
                 {3600, "1:00:00"},
                 {36000 + 61, "10:01:01"},
                 {-3, "0:00"},
                 {std::numeric_limits<double>::quiet_NaN(), "0:00"}};
    for (const auto& c : cases)
        EXPECT_EQ(TerminalTimeText(c.seconds), c.text) << c.seconds;
}

TEST(PlaybackProgressText, ElapsedOfTotal)
{
    EXPECT_EQ(PlaybackProgressText(7.2, 205.0), "0:07 / 3:25");
    EXPECT_EQ(PlaybackProgressText(300, 205.0), "3:25 / 3:25") << "never past the end";
    EXPECT_EQ(PlaybackProgressText(7.2, 0), "0:07") << "length unknown";
}

constexpr float kInf = std::numeric_limits<float>::infinity();

struct LevelCase {
    const char* name;
    std::vector<float> peaks;
    std::string text;
};

std::ostream& operator<<(std::ostream& out, const LevelCase& c) { return out << c.name; }

class RecordingProgressLine : public testing::TestWithParam<LevelCase> {};

TEST_P(RecordingProgressLine, ShowsEachChannelsPeak)
{
    std::vector<AudioQueueLevelMeterState> levels;
    // The average is set 3 dB below the peak, so a text made from the average would not match,
    // except for -inf, which stays -inf.
    for (float peak : GetParam().peaks)
        levels.push_back({peak - 3, peak});
    EXPECT_EQ(RecordingProgressText(12.3, levels.data(), UInt32(levels.size())), GetParam().text);
}

// The cases sit close to the limits: -0.05 already reads CLIP, while -0.2 keeps its number beside
// a full bar.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordingProgressLine,
    testing::Values(LevelCase{"Stereo", {-17.94f, -6.02f}, "0:12  1 [########--] -17.9  2 [#########-]  -6.0 dBFS"},
                    LevelCase{"MonoSilent", {-kInf}, "0:12  1 [----------]  -inf dBFS"},
                    LevelCase{"BelowTheBar", {-75.0f}, "0:12  1 [----------] -75.0 dBFS"},
                    LevelCase{"Clipping", {0.0f, -0.05f}, "0:12  1 [##########]  CLIP  2 [##########]  CLIP dBFS"},
                    LevelCase{"NearlyFull", {-0.2f}, "0:12  1 [##########]  -0.2 dBFS"},
                    LevelCase{
                        "FourChannelsWithoutBars", {-1.0f, -20.0f, -kInf, 0.0f}, "0:12  -1.0 -20.0  -inf  CLIP dBFS"}),
    [](const testing::TestParamInfo<LevelCase>& test) { return std::string(test.param.name); });

}  // namespace
