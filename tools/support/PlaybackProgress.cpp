/*
 * Builds and draws the playback time line. A length of 0 means unknown all the way from the
 * property read to the text, so a failed read merely drops the total.
 */
#include "PlaybackProgress.h"

#include "TerminalLine.h"

std::string PlaybackProgressText(Float64 elapsedSeconds, Float64 totalSeconds)
{
    if (!(totalSeconds > 0))
        return TerminalTimeText(elapsedSeconds);
    // Elapsed time comes from the clock, not from the samples played, and can run past the end:
    // 206 s of a 205 s file counts as 205.
    if (elapsedSeconds > totalSeconds)
        elapsedSeconds = totalSeconds;
    return TerminalTimeText(elapsedSeconds) + " / " + TerminalTimeText(totalSeconds);
}

Float64 PlaybackTotalSeconds(AudioFileID file)
{
    Float64 seconds = 0;
    UInt32 size = sizeof(seconds);
    if (AudioFileGetProperty(file, kAudioFilePropertyEstimatedDuration, &size, &seconds) != 0)
        return 0;
    return seconds;
}

void ShowPlaybackProgress(CFAbsoluteTime startTime, Float64 totalSeconds)
{
    if (TerminalLineEnabled())
        TerminalLineShow(PlaybackProgressText(CFAbsoluteTimeGetCurrent() - startTime, totalSeconds));
}
