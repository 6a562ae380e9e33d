// Small valid audio files of every readable type, made at test time, and
// damaged copies of them.
#pragma once

#include <string>
#include <vector>

// Makes about 0.2 s of stereo audio of one readable type in directory, by
// the fixture's name ("wav_s16", "caf_aac", ...); its path, or "" when it
// could not be made.
std::string MakeFixture(const std::string& directory, const std::string& name);

struct Variant {
    std::string label;  // what was done, e.g. "truncated at 37"
    std::string bytes;
};

// Truncations of the first 4 KiB (every stride-th point, and always the
// first 64), single-bit flips across the first 512 bytes, 32- and 64-bit
// fields set to 0 and to huge values, and top-level chunks or boxes
// repeated, swapped and removed.
std::vector<Variant> Mutations(const std::string& bytes, size_t truncationStride);

// A handful of the variants above, spread over the kinds of damage.
std::vector<Variant> SampleOf(const std::vector<Variant>& variants, size_t count);

// Opens the file through the file services and reads everything a player
// reads: the data format, the packet size bound, the cookie and every
// packet. Returns "" when that either failed cleanly with a status or
// succeeded consistently, else what went wrong.
std::string ReadThroughFileServices(const std::string& path);
