// wrenby's line on a terminal: how far playback is, and the file's length.
#pragma once

#include <string>

#include "AudioServices.h"

// "0:07 / 3:25"; only the elapsed time when the length is not known (0).
std::string PlaybackProgressText(Float64 elapsedSeconds, Float64 totalSeconds);

// The file's length as its headers give it; 0 when they do not.
Float64 PlaybackTotalSeconds(AudioFileID file);

// Redraws the line for playback that started at startTime; nothing when
// standard error is not a terminal.
void ShowPlaybackProgress(CFAbsoluteTime startTime, Float64 totalSeconds);
