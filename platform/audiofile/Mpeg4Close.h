// Closing a fragmented MPEG-4 recording in place: a movie header that
// indexes every fragment's samples is appended, and the fragmented header
// with the fragments after it becomes media data. No audio is copied, the
// file keeps its inode (and so its links), and every step leaves a file
// that reads as the whole recording.
#pragma once

#include <vector>

#include "PlatformStatus.h"

// The steps: Mpeg4PlanClose, Mpeg4WriteHiddenMovie, Mpeg4RevealMovie,
// Mpeg4RetireFragments. A kill between or during them leaves a readable file.
struct Mpeg4ClosePlan {
    UInt64 fragmentedMovieAt = 0;  // the first movie header
    UInt64 end = 0;                // the file's end, where the new header goes
    std::vector<UInt8> movie;      // the new movie header, whole
};

// The fragment headers ('moof' boxes) a writer wrote, each whole, kept as
// they pass so that the close need not read an hour's worth back.
struct Mpeg4FragmentHeaders {
    std::vector<UInt8> boxes;     // one after another
    std::vector<UInt64> offsets;  // where each lies in the file
};

// Reads back the fragment header just written at offset at of the file on
// fd, whose bytes end at end, and keeps it.
OSStatus Mpeg4KeepFragmentHeader(int fd, UInt64 at, UInt64 end, Mpeg4FragmentHeaders* kept);

// Reads the movie header of the file on fd and builds a movie header that
// indexes the samples of the given fragment headers, with the same edit
// (the priming) and the length of the samples after it.
// kPlatformBadFileData for a file that is not one fragmented track.
OSStatus Mpeg4PlanClose(int fd, const Mpeg4FragmentHeaders& fragments, Mpeg4ClosePlan* plan);
// The same, with the fragment headers read from the file: for a recording
// whose writer is gone.
OSStatus Mpeg4PlanClose(int fd, Mpeg4ClosePlan* plan);
// Appends the new header typed 'free', so that readers skip it until whole.
OSStatus Mpeg4WriteHiddenMovie(int fd, const Mpeg4ClosePlan& plan);
// Types it 'moov'. Readers still take the first movie header.
OSStatus Mpeg4RevealMovie(int fd, const Mpeg4ClosePlan& plan);
// One write makes everything from the first movie header up to the new one
// a single media data box: the file is an ordinary movie.
OSStatus Mpeg4RetireFragments(int fd, const Mpeg4ClosePlan& plan);

// All the steps, with the new header on disk before anything points at it;
// where one fails the appended header is cut off again and the file stays
// fragmented. Null fragments: their headers are read from the file.
OSStatus Mpeg4CloseInPlace(int fd, const Mpeg4FragmentHeaders* fragments);
