/*
 * Makes fixtures on demand and remembers their paths for the rest of the process, so tests that
 * name the same one share a single file. Nothing locks the map, so fetch a path before starting
 * threads.
 */
#include "SharedFixtures.h"

#include <map>
#include <memory>

#include "Corpus.h"
#include "ProcessRunner.h"
#include "TemporaryDirectory.h"

std::string SharedFixture(const std::string& name)
{
    static std::unique_ptr<TemporaryDirectory> directory;
    static std::map<std::string, std::string> made;
    if (!directory)
        directory = std::make_unique<TemporaryDirectory>();
    // A failure is remembered too: a name that gave "" is not tried again.
    if (!made.count(name))
        made[name] = MakeFixture(directory->path(), name);
    return made[name];
}

const std::vector<std::string>& FixtureNames()
{
    static const std::vector<std::string> names = {"wav_u8", "wav_s16", "wav_s24",  "wav_f32",    "aiff",    "aifc",
                                                   "au",     "caf_pcm", "caf_alac", "caf_aac",    "m4a_aac", "m4a_alac",
                                                   "adts",   "flac",    "mp3",      "ogg_vorbis", "opus"};
    return names;
}
