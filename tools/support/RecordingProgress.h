// Ostrell's line on a terminal: the time recorded and the peak level of
// each input channel, so that a silent or clipping input shows at once.
#pragma once

#include <string>

#include "AudioServices.h"

// "0:12  1 [########--] -17.9  2 [#######---] -20.4 dBFS"; without bars
// for more than two channels. A peak at full scale reads CLIP, silence -inf.
std::string RecordingProgressText(Float64 elapsedSeconds, const AudioQueueLevelMeterState* levels, UInt32 channels);

// From now on the line shows the time since startTime and the queue's
// levels, when standard error is a terminal; not when verbose lines go to
// the same terminal, as they would break it up. True when the line is drawn.
bool RecordingProgressStart(AudioQueueRef queue, UInt32 channels, CFAbsoluteTime startTime, bool verbose);
// Redraws the line with the levels since the last redraw.
void RecordingProgressShow();
// Clears the line for good.
void RecordingProgressEnd();
