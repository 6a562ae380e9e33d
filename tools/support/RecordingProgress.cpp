/*
 * Keeps a live level meter line for one recording queue. RecordingProgressStart switches metering
 * on and stores the queue, the start time and a level slot per channel; RecordingProgressShow
 * reads new levels into those slots and draws them; RecordingProgressEnd drops the queue, which
 * turns later Show calls into no-ops. These statics have no lock, so the three calls must not
 * overlap.
 */
#include "RecordingProgress.h"

#include <cmath>
#include <cstdio>
#include <unistd.h>
#include <vector>

#include "TerminalLine.h"

static const int kBarCells = 10;
static const Float32 kBarFloorDB = -60;
static const Float32 kClipDB = -0.1f;  // within a sample step or two of full scale

static AudioQueueRef sQueue = nullptr;
static CFAbsoluteTime sStartTime = 0;
static std::vector<AudioQueueLevelMeterState> sLevels;

static std::string LevelText(Float32 peakDB)
{
    if (peakDB >= kClipDB)
        return "  CLIP";
    // The negated test sends NaN here as well as very low peaks.
    if (!(peakDB > -200))
        return "  -inf";
    char text[16];
    std::snprintf(text, sizeof text, "%6.1f", double(peakDB));
    return text;
}

static std::string Bar(Float32 peakDB)
{
    int cells = 0;
    // Rounds up, so a peak just above the floor already fills one cell: -17.9 dB is 42.1 of 60 dB,
    // or 7.02 cells, drawn as 8.
    if (peakDB > kBarFloorDB)
        cells = int(std::ceil((peakDB - kBarFloorDB) / -kBarFloorDB * kBarCells));
    // Peaks above 0 dB would overrun the bar: +3 dB gives 11 cells, and the count of dashes, -1,
    // would become huge as size_t.
    if (cells > kBarCells)
        cells = kBarCells;
    return "[" + std::string(size_t(cells), '#') + std::string(size_t(kBarCells - cells), '-') + "]";
}

std::string RecordingProgressText(Float64 elapsedSeconds, const AudioQueueLevelMeterState* levels, UInt32 channels)
{
    std::string text = TerminalTimeText(elapsedSeconds);
    for (UInt32 channel = 0; channel < channels; ++channel) {
        if (channels <= 2)
            text += "  " + std::to_string(channel + 1) + " " + Bar(levels[channel].mPeakPower);
        text += LevelText(levels[channel].mPeakPower);
    }
    return text + " dBFS";
}

bool RecordingProgressStart(AudioQueueRef queue, UInt32 channels, CFAbsoluteTime startTime, bool verbose)
{
    if (!TerminalLineEnabled() || (verbose && isatty(STDOUT_FILENO)) || channels == 0)
        return false;
    const UInt32 on = 1;
    if (AudioQueueSetProperty(queue, kAudioQueueProperty_EnableLevelMetering, &on, sizeof(on)) != 0)
        return false;
    // Stored only once metering is on, so a first start that fails leaves RecordingProgressShow
    // idle.
    sQueue = queue;
    sStartTime = startTime;
    sLevels.assign(channels, AudioQueueLevelMeterState{});
    return true;
}

void RecordingProgressShow()
{
    if (sQueue == nullptr)
        return;
    // Passed in as the room in sLevels and returned as the bytes filled, so the text covers only
    // the channels that were delivered.
    UInt32 size = UInt32(sLevels.size() * sizeof(AudioQueueLevelMeterState));
    if (AudioQueueGetProperty(sQueue, kAudioQueueProperty_CurrentLevelMeterDB, sLevels.data(), &size) != 0)
        return;
    TerminalLineShow(RecordingProgressText(CFAbsoluteTimeGetCurrent() - sStartTime, sLevels.data(),
                                           UInt32(size / sizeof(AudioQueueLevelMeterState))));
}

void RecordingProgressEnd()
{
    // Dropped before the line is cleared, so that a later RecordingProgressShow does not draw it
    // again.
    sQueue = nullptr;
    TerminalLineClear();
}
