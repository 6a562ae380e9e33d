// A finished fragmented MPEG-4 recording, written again as one ordinary
// movie (its sample tables in one header after the data).
#pragma once

#include <string>

// Copies the packets of the fragmented file open on fd into a new file next
// to path, with the same muxer, and puts it in path's place. FFmpeg 5.1
// ignores the edit list (the encoder's priming) of fragmented files, so
// players built on it read the copy's length and first sample right. False,
// leaving the fragmented file as it was, when the copy cannot be made (no
// disk room, say); the fragmented file is then still a whole recording.
// endFrame: where the sound ends, in frames at sampleRate from time 0 (after
// the priming), which sets the last packet's length.
bool Mpeg4RewriteWhole(int fd, const std::string& path, const char* muxer, int sampleRate, long long endFrame);
