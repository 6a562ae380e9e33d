// Encoder priming and remainder as an MPEG-4 file's edit list states them.
#pragma once

#include "AudioTypes.h"
#include "audiofile/AudioFileObject.h"
#include "ffmpeg/FfmpegLibrary.h"

// The demuxer places the packets before an edit list's start ahead of time
// 0 in its index, and keeps the length of the edit as the stream's
// duration: the start is the priming, and where the edit ends, or the last
// sample's shorter length, leaves the remainder. Fills table only where an
// edit leaves out frames at either end; format has a fixed frame count per
// packet.
void PacketTableFromEditList(AVStream* stream, const AudioStreamBasicDescription& format, FoundPacketTable* table);
