/*
 * Makes small audio files in many container forms, derives damaged copies of their bytes, and
 * reads a file through the file services from start to end. MakeFixture runs ffmpeg or SoX and
 * returns a path, Mutations works on bytes in memory, and SampleOf thins the list of variants.
 * ReadThroughFileServices takes a path again, so a variant has to be written to disk before it can
 * be read. Nothing here is random: the same bytes give the same variants in the same order, and a
 * label is enough to find one again.
 */
#include "Corpus.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "AudioFixtures.h"
#include "AudioServices.h"
#include "ProcessRunner.h"

namespace {

// The caller owns the returned file and has to close it. Null can come with a status of 0, when
// the open reports success but gives no file; ReadThroughFileServices reports exactly that case as
// a problem.
AudioFileID OpenForReading(const std::string& path, OSStatus* status)
{
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(path.data()),
                                                           CFIndex(path.size()), false);
    AudioFileID file = nullptr;
    *status = url ? AudioFileOpenURL(url, kAudioFileReadPermission, 0, &file) : -1;
    CFRelease(url);
    return *status == 0 ? file : nullptr;
}

// The AAC packets of an MP4 file, moved into a CAF file by the file
// services: a CAF with a packet table and a cookie, as the recorder writes.
bool RepackageIntoCaf(const std::string& from, const std::string& to)
{
    OSStatus status = 0;
    AudioFileID in = OpenForReading(from, &status);
    if (in == nullptr)
        return false;
    AudioStreamBasicDescription format{};
    UInt32 size = sizeof format;
    UInt32 bound = 0, boundSize = sizeof bound, cookieSize = 0;
    // The packet bound sizes the read buffer below. Keeping it under 1 MiB holds the buffer for 32
    // packets under 32 MiB.
    bool ok = AudioFileGetProperty(in, kAudioFilePropertyDataFormat, &size, &format) == 0 &&
              AudioFileGetProperty(in, kAudioFilePropertyPacketSizeUpperBound, &boundSize, &bound) == 0 && bound > 0 &&
              bound < (1u << 20);
    std::vector<UInt8> cookie;
    // A cookie is optional: when the file has none, ok stays true and the copy goes on without it.
    if (ok && AudioFileGetPropertyInfo(in, kAudioFilePropertyMagicCookieData, &cookieSize, nullptr) == 0 &&
        cookieSize > 0) {
        cookie.resize(cookieSize);
        ok = AudioFileGetProperty(in, kAudioFilePropertyMagicCookieData, &cookieSize, cookie.data()) == 0;
    }
    AudioFileID out = nullptr;
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(to.data()),
                                                           CFIndex(to.size()), false);
    // The && skips the creation once a step has failed, so out stays null and the code below can
    // tell that there is nothing to close.
    ok = ok && AudioFileCreateWithURL(url, kAudioFileCAFType, &format, kAudioFileFlags_EraseFile, &out) == 0;
    CFRelease(url);
    // The cookie goes in before the first packet is written.
    if (ok && !cookie.empty())
        ok = AudioFileSetProperty(out, kAudioFilePropertyMagicCookieData, UInt32(cookie.size()), cookie.data()) == 0;
    const UInt32 perRead = 32;
    std::vector<UInt8> data(size_t(bound) * perRead);
    std::vector<AudioStreamPacketDescription> descriptions(perRead);
    SInt64 packet = 0;
    while (ok) {
        // count goes in as the room in descriptions and comes back as the number of packets read,
        // so it is set again on each turn.
        UInt32 count = perRead, bytes = 0;
        ok = AudioFileReadPackets(in, false, &bytes, descriptions.data(), packet, &count, data.data()) == 0;
        if (!ok || count == 0)
            break;
        // written is also changed by the call. A write that takes fewer packets than were read
        // counts as a failure, since the next read would leave a gap.
        UInt32 written = count;
        ok = AudioFileWritePackets(out, false, bytes, descriptions.data(), packet, &written, data.data()) == 0 &&
             written == count;
        // One index serves both files, because packets are written at the same positions they were
        // read from.
        packet += count;
    }
    // AudioFileClose stands before ok in the condition, so the new file is closed even after a
    // failure. Its status counts too, because a file that could not be closed properly is no use
    // as a fixture.
    if (out != nullptr)
        ok = AudioFileClose(out) == 0 && ok;
    AudioFileClose(in);
    // A file without a single packet counts as a failure, even when each call succeeded.
    return ok && packet > 0;
}

// Overwrites width bytes and leaves the length as it was. Width 4 with fill 0xFF and first 0x7F
// writes 7F FF FF FF. The caller has to make sure that offset + width lies within bytes, as both
// calls in Mutations do.
void PutField(std::string& bytes, size_t offset, int width, unsigned char fill, unsigned char first)
{
    for (int i = 0; i < width; ++i)
        bytes[offset + size_t(i)] = char(fill);
    bytes[offset] = char(first);
}

struct Chunk {
    size_t offset;
    size_t size;  // header included
};

// Puts the bytes together by shifting, so the result does not depend on the machine's own byte
// order. The bytes 00 00 01 02 give 258 when read as big-endian.
uint64_t ReadUnsigned(const std::string& bytes, size_t offset, int width, bool bigEndian)
{
    uint64_t value = 0;
    for (int i = 0; i < width; ++i) {
        const uint64_t byte = uint8_t(bytes[offset + size_t(i)]);
        value |= bigEndian ? byte << (8 * (width - 1 - i)) : byte << (8 * i);
    }
    return value;
}

// The top-level chunks (RIFF, AIFF, CAF) or boxes (MP4), as far as they
// lie wholly inside the file.
std::vector<Chunk> TopLevelChunks(const std::string& bytes)
{
    std::vector<Chunk> chunks;
    size_t at = 0;
    int sizeWidth = 4;
    bool bigEndian = true, boxes = false, padded = false;
    // substr shortens its result for an input of fewer than 4 bytes, so a tiny file simply matches
    // none of the names.
    const std::string head = bytes.substr(0, 4);
    if (head == "RIFF") {
        // Skips the 12 bytes of name, size and form type, so that the walk starts at the first
        // inner chunk.
        at = 12, bigEndian = false, padded = true;
    } else if (head == "FORM") {
        at = 12, padded = true;
    } else if (head == "caff") {
        at = 8, sizeWidth = 8;
    } else if (bytes.size() >= 8 && bytes.substr(4, 4) == "ftyp") {
        // The first box starts at byte 0 with its size, so its name is found at byte 4 and at
        // stays 0.
        boxes = true;
    } else {
        // Other forms, such as FLAC or MP3, give no chunks, and Mutations then makes just its
        // variants of single bytes, fields and lengths.
        return chunks;
    }
    // The whole header has to fit before its size is read: 8 bytes, or 12 in CAF, where the size
    // field is 8 bytes wide.
    while (at + 4 + size_t(sizeWidth) <= bytes.size()) {
        // A box begins with its size, and that size includes the header. A chunk begins with its
        // name, and its size leaves the header out, so a chunk of size 16 with a 4-byte size field
        // takes 24 bytes.
        uint64_t size = boxes ? ReadUnsigned(bytes, at, 4, true) : ReadUnsigned(bytes, at + 4, sizeWidth, bigEndian);
        uint64_t whole = boxes ? size : size + 4 + uint64_t(sizeWidth);
        // RIFF and AIFF chunks start at even offsets, so an odd size is followed by one pad byte:
        // size 5 takes 4 + 4 + 5 + 1 = 14 bytes.
        if (padded && (size & 1))
            ++whole;
        // A box size below 8 cannot even cover its own header, and a size of 0 would keep the loop
        // at the same place for ever.
        if ((boxes && size < 8) || whole > bytes.size() - at)
            break;
        chunks.push_back({at, size_t(whole)});
        at += size_t(whole);
    }
    return chunks;
}

}  // namespace

// Returns the path of the new file, or an empty string when the name is unknown or the file could
// not be made.
std::string MakeFixture(const std::string& directory, const std::string& name)
{
    struct Recipe {
        const char* name;
        const char* fileName;
        std::vector<std::string> codec;  // ffmpeg output options
    };
    static const std::vector<Recipe> recipes = {
        {"wav_u8", "u8.wav", {"-c:a", "pcm_u8"}},
        {"wav_s16", "s16.wav", {"-c:a", "pcm_s16le"}},
        {"wav_s24", "s24.wav", {"-c:a", "pcm_s24le"}},
        {"wav_f32", "f32.wav", {"-c:a", "pcm_f32le"}},
        {"aiff", "s16.aiff", {"-c:a", "pcm_s16be"}},
        {"au", "s16.au", {"-c:a", "pcm_s16be"}},
        {"caf_pcm", "pcm.caf", {"-c:a", "pcm_s16le"}},
        {"caf_alac", "alac.caf", {"-c:a", "alac"}},
        {"m4a_aac", "aac.m4a", {"-c:a", "aac", "-b:a", "96k"}},
        {"m4a_alac", "alac.m4a", {"-c:a", "alac"}},
        {"adts", "aac.aac", {"-c:a", "aac", "-b:a", "96k", "-f", "adts"}},
        {"flac", "a.flac", {"-c:a", "flac"}},
        {"mp3", "a.mp3", {"-c:a", "libmp3lame", "-b:a", "96k"}},
        {"ogg_vorbis", "a.ogg", {"-c:a", "libvorbis"}},
        {"opus", "a.opus", {"-c:a", "libopus", "-b:a", "64k"}},
    };
    for (const Recipe& recipe : recipes) {
        if (name != recipe.name)
            continue;
        const std::string path = directory + "/" + recipe.fileName;
        // The tone lasts 0.2 seconds, which is 8820 frames per channel, and that keeps the
        // fixtures small.
        std::vector<std::string> arguments{
            "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.2:sample_rate=44100",
            "-ac",      "2"};
        arguments.insert(arguments.end(), recipe.codec.begin(), recipe.codec.end());
        arguments.push_back(path);
        return RunHelper("ffmpeg", arguments) ? path : "";
    }
    if (name == "aifc") {
        // Uncompressed samples in the AIFC form ("NONE").
        const std::string path = directory + "/s16.aifc";
        return RunHelper("sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", "-t", "aifc", path, "synth", "0.2", "sine",
                                 "440"})
                   ? path
                   : "";
    }
    if (name == "caf_aac") {
        // Makes the MP4 fixture first by calling itself, so aac.m4a is left in the directory
        // beside the CAF file.
        const std::string m4a = MakeFixture(directory, "m4a_aac");
        const std::string path = directory + "/aac.caf";
        return !m4a.empty() && RepackageIntoCaf(m4a, path) ? path : "";
    }
    return "";
}

std::vector<Variant> Mutations(const std::string& bytes, size_t truncationStride)
{
    std::vector<Variant> variants;
    // Cuts are made within the first 4096 bytes. at stays below the file's size, so the undamaged
    // file is never among the variants.
    const size_t limit = std::min<size_t>(bytes.size(), 4096);
    for (size_t at = 0; at < limit; ++at) {
        // The first 64 lengths are all tried, and after that just the multiples of the stride: 512
        // gives 512, 1024 and so on up to 3584.
        if (at < 64 || at % truncationStride == 0)
            variants.push_back({"truncated at " + std::to_string(at), bytes.substr(0, at)});
    }
    for (size_t at = 0; at < std::min<size_t>(bytes.size(), 512); ++at) {
        // As 5 and 8 share no factor, eight bytes in a row have eight different bits flipped: 0,
        // 5, 2, 7, 4, 1, 6, 3.
        const int bit = int((at * 5) % 8);
        std::string flipped = bytes;
        flipped[at] = char(uint8_t(flipped[at]) ^ (1u << bit));
        variants.push_back({"bit " + std::to_string(bit) + " of byte " + std::to_string(at) + " flipped", flipped});
    }
    // Every place a size field could be, set to 0, to the largest values,
    // and (for big- and little-endian readers alike) to a value just past
    // a 32-bit boundary.
    for (size_t at = 0; at + 4 <= std::min<size_t>(bytes.size(), 256); at += 2) {
        const struct {
            const char* name;
            unsigned char fill, first;
        } values[] = {{"0", 0, 0}, {"0xFFFFFFFF", 0xFF, 0xFF}, {"0x7FFFFFFF", 0xFF, 0x7F}, {"0x80000000", 0, 0x80}};
        for (const auto& value : values) {
            std::string changed = bytes;
            PutField(changed, at, 4, value.fill, value.first);
            variants.push_back({"32 bits at " + std::to_string(at) + " set to " + value.name, changed});
        }
        // The loop condition promises just 4 bytes, so the room for 8 is checked here. It is
        // checked against the whole file: at 252 the field runs on to byte 259.
        if (at % 4 == 0 && at + 8 <= bytes.size()) {
            std::string changed = bytes;
            PutField(changed, at, 8, 0xFF, 0x7F);
            variants.push_back({"64 bits at " + std::to_string(at) + " set to 0x7FFF...", changed});
        }
    }
    // The chunks are found in the undamaged bytes, and each variant below starts from a new copy
    // of them, so the offsets stay right.
    const std::vector<Chunk> chunks = TopLevelChunks(bytes);
    for (size_t i = 0; i < chunks.size(); ++i) {
        const Chunk& c = chunks[i];
        const std::string chunk = bytes.substr(c.offset, c.size);
        // Takes 8 raw bytes of the header, so the label can hold bytes that do not print. Its
        // first word, "chunk", is what SampleOf groups by.
        const std::string label = "chunk " + std::to_string(i) + " (" + chunk.substr(0, 8) + ")";
        std::string repeated = bytes;
        repeated.insert(c.offset + c.size, chunk);
        variants.push_back({label + " repeated", repeated});
        std::string removed = bytes;
        removed.erase(c.offset, c.size);
        variants.push_back({label + " removed", removed});
        if (i + 1 < chunks.size()) {
            const Chunk& d = chunks[i + 1];
            // Works because chunk d begins exactly where chunk c ends, so the four pieces together
            // hold each byte of the file once and the length stays the same.
            std::string swapped =
                bytes.substr(0, c.offset) + bytes.substr(d.offset, d.size) + chunk + bytes.substr(d.offset + d.size);
            variants.push_back({label + " swapped with the next", swapped});
        }
        // The first chunk is already at the front. For the others, erasing c does not shift
        // chunks[0], which lies before it, so the insertion point still holds. It comes after the
        // file's own header, at byte 12 in a RIFF file.
        if (i > 0) {
            std::string first = bytes;
            first.erase(c.offset, c.size);
            first.insert(chunks[0].offset, chunk);
            variants.push_back({label + " moved to the front", first});
        }
    }
    return variants;
}

std::vector<Variant> SampleOf(const std::vector<Variant>& variants, size_t count)
{
    // One of each kind first, then evenly spread picks.
    std::vector<Variant> sample;
    std::vector<std::string> kinds;
    for (const Variant& v : variants) {
        // The kind is the label up to its first space: "truncated", "bit", "32", "64" or "chunk".
        // One of each is kept even when count is smaller than the number of kinds.
        const std::string kind = v.label.substr(0, v.label.find(' '));
        if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) {
            kinds.push_back(kind);
            sample.push_back(v);
        }
    }
    // Also ends after count picks, so the sample can stay shorter than count when picks fall on
    // variants it already has.
    for (size_t i = 0; sample.size() < count && i < count; ++i) {
        // The large step scatters the picks over the list in a repeatable way: among 1000 variants
        // the first ones are 13, 932 and 851.
        const Variant& v = variants[(i * 7919 + 13) % variants.size()];
        bool have = false;
        // Labels stand for the variants here, which avoids comparing their full bytes.
        for (const Variant& s : sample)
            have = have || s.label == v.label;
        if (!have)
            sample.push_back(v);
    }
    return sample;
}

// Returns an empty string when the file was refused with a status or read without trouble, and
// otherwise says what went wrong. Damaged input may well be refused, so an error status from a
// read is not a problem in itself.
std::string ReadThroughFileServices(const std::string& path)
{
    OSStatus status = 0;
    AudioFileID file = OpenForReading(path, &status);
    if (file == nullptr)
        return status != 0 ? "" : "open returned status 0 and no file";

    std::string problem;
    AudioStreamBasicDescription format{};
    UInt32 size = sizeof format;
    UInt32 bound = 0;
    UInt32 boundSize = sizeof bound;
    if (AudioFileGetProperty(file, kAudioFilePropertyDataFormat, &size, &format) == 0 &&
        AudioFileGetProperty(file, kAudioFilePropertyPacketSizeUpperBound, &boundSize, &bound) == 0) {
        UInt32 cookieSize = 0;
        // The cookie size comes from the file and may be damaged, so a buffer is made just for
        // sizes below 64 MiB. The cookie's content is not judged.
        if (AudioFileGetPropertyInfo(file, kAudioFilePropertyMagicCookieData, &cookieSize, nullptr) == 0 &&
            cookieSize > 0 && cookieSize < (64u << 20)) {
            std::vector<UInt8> cookie(cookieSize);
            AudioFileGetProperty(file, kAudioFilePropertyMagicCookieData, &cookieSize, cookie.data());
        }
        // A bound far beyond the file's own size is not worth a buffer.
        if (bound > 0 && bound <= (16u << 20)) {
            // Aims at a buffer of about 4 MiB with 1 to 256 packets per read. A bound of 1000
            // gives 256 packets, 65536 gives 64, and 16 MiB divides to 0, which max raises to 1.
            const UInt32 perRead = std::max<UInt32>(1, std::min<UInt32>(256, (1u << 22) / bound));
            std::vector<UInt8> data(size_t(bound) * perRead);
            std::vector<AudioStreamPacketDescription> descriptions(perRead);
            SInt64 packet = 0;
            for (int reads = 0;; ++reads) {
                UInt32 count = perRead, bytes = 0;
                if (AudioFileReadPackets(file, false, &bytes, descriptions.data(), packet, &count, data.data()) != 0)
                    break;
                if (count == 0)
                    break;
                // Checked before packet moves on, so a wrong count is reported and not carried
                // into the next read.
                if (count > perRead || bytes > data.size()) {
                    problem = "a read returned more than was asked for";
                    break;
                }
                // A damaged packet count could keep the reads going almost without end, so the
                // loop gives up after 100000 of them.
                if (reads > 100000) {
                    problem = "reads never reach the end";
                    break;
                }
                packet += count;
            }
            // Past the end and before the start: a status or nothing, never more.
            UInt32 count = 1, bytes = 0;
            if (AudioFileReadPackets(file, false, &bytes, descriptions.data(), packet + 1000, &count, data.data()) ==
                    0 &&
                count != 0)
                problem = "a read past the end returned packets";
            // count was changed by the call above, so it is set again before the read from a
            // negative position, whose result is not looked at.
            count = 1;
            AudioFileReadPackets(file, false, &bytes, descriptions.data(), -1, &count, data.data());
        }
    }
    AudioFileClose(file);
    return problem;
}
