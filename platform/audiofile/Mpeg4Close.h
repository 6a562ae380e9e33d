// Closing a fragmented MPEG-4 recording in place: a movie header that
// indexes every fragment's samples is appended, and the fragmented header
// with the fragments after it becomes media data. No audio is copied, the
// file keeps its inode (and so its links), and every step leaves a file
// that reads as the whole recording.
#pragma once

#include <vector>

#include "PlatformStatus.h"

// The samples of the fragments, gathered as they are written.
struct Mpeg4SampleTable {
    struct DurationRun {
        UInt32 count;
        UInt32 duration;  // in frames
    };
    struct Chunk {
        UInt64 offset;  // of the fragment's first sample in the file
        UInt64 bytes;
        UInt32 samples;
    };
    std::vector<UInt32> sizes;
    std::vector<DurationRun> durations;
    std::vector<Chunk> chunks;
    UInt64 bytesSinceChunk = 0;
    UInt32 samplesSinceChunk = 0;

    void AddSample(UInt32 size, UInt32 frames);
    // The samples added since the last fragment ended are the media data
    // that ends at endOffset.
    void EndChunk(UInt64 endOffset);
};

// Where the sound lies in the samples, in frames of the track's rate.
struct Mpeg4Edit {
    UInt32 sampleRate;
    SInt64 primingFrames;
    SInt64 validFrames;
};

// The close, step by step: Plan, WriteHiddenMovie, RevealMovie, then
// RetireFragments. A kill between or during steps leaves a readable file.
struct Mpeg4ClosePlan {
    UInt64 fragmentedMovieAt = 0;  // the first movie header
    UInt64 end = 0;                // the end of the last fragment, where the new header goes
    std::vector<UInt8> movie;      // the new movie header, whole
};

// Reads the fragmented movie header of the file on fd and builds the new
// one; kPlatformBadFileData where the file is not laid out as the table says.
OSStatus Mpeg4PlanClose(int fd, const Mpeg4SampleTable& table, const Mpeg4Edit& edit, UInt64 end,
                        Mpeg4ClosePlan* plan);
// Appends the new header typed 'free', so that readers skip it until whole.
OSStatus Mpeg4WriteHiddenMovie(int fd, const Mpeg4ClosePlan& plan);
// Types it 'moov'. Readers still take the first movie header.
OSStatus Mpeg4RevealMovie(int fd, const Mpeg4ClosePlan& plan);
// One write makes everything from the first movie header up to the new one
// a single media data box: the file is an ordinary movie.
OSStatus Mpeg4RetireFragments(int fd, const Mpeg4ClosePlan& plan);

// All steps, with the new header on disk before the last; where one fails
// the appended header is cut off again and the file stays fragmented.
OSStatus Mpeg4CloseInPlace(int fd, const Mpeg4SampleTable& table, const Mpeg4Edit& edit, UInt64 end);
