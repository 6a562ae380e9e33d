// Where the built tools are, and their fixed usage texts.
#pragma once

#include <string>

// Gives the tests the paths of the two tools, set by macros from outside this header, and the
// usage texts to compare with their output.
inline const std::string kOstrell = OSTRELL_PATH;
inline const std::string kWrenby = WRENBY_PATH;

// Must equal what PrintUsage in ostrell.cpp prints, character for character, so a change to either
// text needs the same change in the other. An option error prints its own line and an empty one
// before it.
inline const std::string kOstrellUsage =
    "usage: Ostrell [options] <recordfile>\n"
    "options:\n"
    "  -d <format>       specify file audio data format (e.g. 'lpcm', 'aac ' etc.; defaults to 16-bit big endian "
    "PCM)\n"
    "  -c <nchannels>    specify number of channels to record (2/stereo is the default)\n"
    "  -r <sample_rate>  specify sample rate; default is to use the hardware rate\n"
    "  -s <seconds>      record for a fixed period of time\n"
    "  -v                show verbose progress\n";

inline const std::string kWrenbyUsage = "Usage:\n"
                                        "wrenby [option...] audio_file\n"
                                        "\n"
                                        "Options: (may appear before or after arguments)\n"
                                        "  {-v | --volume} VOLUME\n"
                                        "    set the volume for playback of the file\n"
                                        "  {-h | --help}\n"
                                        "    print help\n";
