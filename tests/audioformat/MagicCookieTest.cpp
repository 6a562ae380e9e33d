/*
 * Feeds hand-built cookies and extradata for AAC, ALAC, FLAC, Opus and Vorbis to
 * MagicCookieToExtradata and MagicCookieFromExtradata, and compares the status and the bytes that
 * come back. The helpers at the top build one well-formed sample per format. A test first passes
 * the sample, bare or in the wrappers its format may have, then cuts it short or changes one byte
 * at a known offset and expects kPlatformBadMagicCookie. The offsets in the case tables depend on
 * the exact byte layout of these samples, so a changed helper needs its tables changed too. The
 * last tests cover formats that have no cookie, null input and random bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "AudioFormatTestUtil.h"
#include "audioformat/CodecTable.h"
#include "audioformat/MagicCookie.h"

using Bytes = std::vector<UInt8>;

namespace {

// AAC LC, 44100 Hz, stereo.
const Bytes kAsc = {0x12, 0x10};

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The casts keep the low eight bits of each shift and are needed because brace initialisation
// refuses narrowing. 36 gives 00 00 00 24.
Bytes BE32(UInt32 v) { return {UInt8(v >> 24), UInt8(v >> 16), UInt8(v >> 8), UInt8(v)}; }

// The length comes from strlen, so the terminating zero stays out; atom tags and signatures must
// not carry one.
Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }

// Every strict prefix of a well-formed cookie must be refused, from a copy
// exactly as long as the prefix so that a read past it shows under ASan.
void ExpectPrefixesRefused(AudioFormatID format, const Bytes& cookie, size_t from)
{
    // Callers start at 1 because an empty cookie is not an error: the AAC case at the end of the
    // tests expects success for size 0. EXPECT rather than ASSERT lets the loop go on, so one run
    // reports each length that was wrongly accepted.
    for (size_t n = from; n < cookie.size(); ++n) {
        Bytes prefix(cookie.begin(), cookie.begin() + std::ptrdiff_t(n));
        Bytes extradata;
        EXPECT_EQ(MagicCookieToExtradata(format, prefix.data(), prefix.size(), &extradata), kPlatformBadMagicCookie)
            << "prefix of " << n << " bytes";
    }
}

Bytes AlacConfig()
{
    AlacSpecificConfig c;
    c.frameLength = 4096;
    c.bitDepth = 24;
    c.numChannels = 2;
    c.maxFrameBytes = 24612;
    c.avgBitRate = 0;
    c.sampleRate = 48000;
    return AlacConfigBytes(c);
}

// The fields after the frame sizes are packed across byte borders. In 0A C4 42 F0 the first 20
// bits, 0x0AC44, are the rate 44100; the next three, 001, are channels minus one; the next five,
// 01111, are bits minus one. The sample count takes the following 36 bits, 0x15888 = 88200, and 16
// zero bytes of MD5 bring the block to 34.
Bytes StreamInfo()
{
    // 4096-frame blocks, 44100 Hz, 2 channels, 16 bits, 88200 samples.
    return {0x10, 0x00, 0x10, 0x00, 0x00, 0x00, 0x0E, 0x00, 0x00, 0x2A, 0x0A, 0xC4, 0x42, 0xF0, 0x00, 0x01, 0x58,
            0x88, 0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0};
}

// Numbers here are little-endian: 38 01 is a pre-skip of 312 and 80 BB 00 00 is 48000 Hz. With the
// 8-byte signature this makes 19 bytes, and the last one, at offset 18, is the mapping family.
Bytes OpusHead() { return Concat({Text("OpusHead"), {1, 2, 0x38, 0x01, 0x80, 0xBB, 0, 0, 0, 0, 0}}); }

}  // namespace

TEST(AacCookie, EsDescriptorLayout)
{
    // The lengths nest, so each outer one includes the headers within it. The decoder config holds
    // 13 fixed bytes plus 5 + 2 for the specific info, which is 20; the ES descriptor holds 3 + (5
    // + 20) + (5 + 1) = 34. Each length is written in four bytes, the first three being 0x80,
    // which carry only a continuation bit.
    Bytes esds = AacEsDescriptorFromConfig(kAsc.data(), kAsc.size(), 128000, 160000, 6144);
    const Bytes expected = {
        0x03, 0x80, 0x80, 0x80, 0x22,              // ES_Descriptor, 34 bytes
        0x00, 0x00, 0x00,                          // ES_ID 0, no flags
        0x04, 0x80, 0x80, 0x80, 0x14,              // DecoderConfigDescriptor, 20 bytes
        0x40, 0x15,                                // MPEG-4 audio, audio stream
        0x00, 0x18, 0x00,                          // buffer size 6144
        0x00, 0x02, 0x71, 0x00,                    // max bit rate
        0x00, 0x01, 0xF4, 0x00,                    // average bit rate
        0x05, 0x80, 0x80, 0x80, 0x02, 0x12, 0x10,  // DecoderSpecificInfo
        0x06, 0x80, 0x80, 0x80, 0x01, 0x02,        // SLConfigDescriptor
    };
    EXPECT_EQ(esds, expected);
}

TEST(AacCookie, RoundTripsThroughEveryAcceptedForm)
{
    Bytes cookie;
    ASSERT_EQ(MagicCookieFromExtradata(kAudioFormatMPEG4AAC, kAsc.data(), kAsc.size(), &cookie), 0);
    EXPECT_EQ(cookie[0], 0x03);

    // The last form takes other branches than the writer's own output. Its lengths are single
    // bytes, and flag 0x20 puts a two-byte OCR ES_ID (00 07) before the decoder config, so a
    // parser that ignored the flag would look for tag 0x04 two bytes too early. 0x1B = 27 counts 5
    // + 19 + 3 bytes.
    const Bytes forms[] = {
        cookie,
        Concat({{0, 0, 0, 0}, cookie}),                                                  // 'esds' payload
        Concat({BE32(UInt32(12 + cookie.size())), Text("esds"), {0, 0, 0, 0}, cookie}),  // 'esds' atom
        // Short descriptor lengths, ES_ID and an OCR stream flag.
        {0x03, 0x1B, 0x00, 0x01, 0x20, 0x00, 0x07, 0x04, 0x11, 0x40, 0x15, 0,    0,    0,   0,
         0,    0,    0,    0,    0,    0,    0,    0x05, 0x02, 0x12, 0x10, 0x06, 0x01, 0x02},
    };
    for (const Bytes& form : forms) {
        Bytes extradata;
        ASSERT_EQ(MagicCookieToExtradata(kAudioFormatMPEG4AAC, form.data(), form.size(), &extradata), 0);
        EXPECT_EQ(extradata, kAsc);
    }
}

TEST(AacCookie, MalformedCookiesAreRefused)
{
    // The bit rates and buffer size are left at their defaults. They have fixed widths, so the
    // offsets in the table below are those of the layout test above: 8 is the decoder config tag,
    // 13 the object type, 26 the specific info tag, 30 its length and 31 the first config byte.
    Bytes cookie = AacEsDescriptorFromConfig(kAsc.data(), kAsc.size());
    ExpectPrefixesRefused(kAudioFormatMPEG4AAC, cookie, 1);

    struct Case {
        const char* what;
        size_t offset;
        UInt8 value;
    };
    const Case cases[] = {
        {"not an ES_Descriptor", 0, 0x04},          {"ES length beyond the end", 4, 0x7F},
        {"not a DecoderConfigDescriptor", 8, 0x05}, {"object type not MPEG-4 audio", 13, 0x6B},
        {"no DecoderSpecificInfo", 26, 0x06},       {"config length beyond its parent", 30, 0x7F},
        {"audio object type 0", 31, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bad = cookie;
        bad[c.offset] = c.value;
        Bytes extradata;
        EXPECT_EQ(MagicCookieToExtradata(kAudioFormatMPEG4AAC, bad.data(), bad.size(), &extradata),
                  kPlatformBadMagicCookie);
    }
    // A descriptor length that never ends.
    Bytes endless = {0x03, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00};
    Bytes extradata;
    EXPECT_EQ(MagicCookieToExtradata(kAudioFormatMPEG4AAC, endless.data(), endless.size(), &extradata),
              kPlatformBadMagicCookie);
    // Extradata that is no AudioSpecificConfig.
    Bytes junk = {0x00};
    Bytes out;
    EXPECT_EQ(MagicCookieFromExtradata(kAudioFormatMPEG4AAC, junk.data(), junk.size(), &out), kPlatformBadMagicCookie);
}

// The stream an AudioSpecificConfig states: object type, rate, channel
// configuration, then (for SBR and parametric stereo) the extension rate and
// the core's object type, then the frame length flag.
TEST(AacCookie, ConfigStatesItsStream)
{
    // The bits string is spaced by field for reading. The last member is compared only when status
    // is kPlatformNoErr, so refused rows leave it empty.
    struct Row {
        const char* name;
        const char* bits;
        OSStatus status;
        AacStreamConfig stated;
    };
    // An index of 1111 means the rate follows in 24 bits. Type 11111 is an escape: the next six
    // bits are added to 32, so 000111 gives 39. Channel configuration 0111 stands for 8 channels,
    // not 7. The frame length flag picks 1024 or 960 for LC, but for low delay the set flag gives
    // 480. In the cut SBR row, 13 bits come before the extension index, so two bytes hold at most
    // three of its four bits.
    const Row rows[] = {
        {"LC, 44.1 kHz stereo", "00010 0100 0010 0", kPlatformNoErr, {2, 44100, 0, 2, 1024, false}},
        {"LC, 960-frame packets", "00010 0011 0001 1", kPlatformNoErr, {2, 48000, 0, 1, 960, false}},
        {"LC, a rate of its own",
         "00010 1111 000000000000000000000001 0010 0",
         kPlatformNoErr,
         {2, 1, 0, 2, 1024, false}},
        {"LC, 7.1", "00010 0011 0111 0", kPlatformNoErr, {2, 48000, 0, 8, 1024, false}},
        {"LC, channels in a program config element",
         "00010 0100 0000 0",
         kPlatformNoErr,
         {2, 44100, 0, 0, 1024, false}},
        {"SBR over LC", "00101 0111 0010 0100 00010 0", kPlatformNoErr, {2, 22050, 44100, 2, 1024, true}},
        {"parametric stereo over LC", "11101 0110 0001 0011 00010 0", kPlatformNoErr, {2, 24000, 48000, 1, 1024, true}},
        {"low delay", "10111 0011 0001 1", kPlatformNoErr, {23, 48000, 0, 1, 480, false}},
        {"enhanced low delay (escaped type)",
         "11111 000111 0011 0010 0",
         kPlatformNoErr,
         {39, 48000, 0, 2, 512, false}},
        {"a type whose frame length is not read here", "01000 0100 0001 0", kPlatformNoErr, {8, 44100, 0, 1, 0, false}},
        {"object type 0", "00000 0100 0010 0", kPlatformBadMagicCookie, {}},
        {"a reserved rate index", "00010 1101 0010 0", kPlatformBadMagicCookie, {}},
        {"an own rate of 0", "00010 1111 000000000000000000000000 0010 0", kPlatformBadMagicCookie, {}},
        {"one byte: cut off in its rate", "00010 010", kPlatformBadMagicCookie, {}},
        {"SBR cut off in its rate", "00101 0111 0010 01", kPlatformBadMagicCookie, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes config = BytesFromBits(row.bits);
        AacStreamConfig stated;
        ASSERT_EQ(AacStreamFromConfig(config.data(), config.size(), &stated), row.status);
        if (row.status != kPlatformNoErr)
            continue;
        EXPECT_EQ(stated.objectType, row.stated.objectType);
        EXPECT_EQ(stated.rate, row.stated.rate);
        EXPECT_EQ(stated.extensionRate, row.stated.extensionRate);
        EXPECT_EQ(stated.channels, row.stated.channels);
        EXPECT_EQ(stated.frameLength, row.stated.frameLength);
        EXPECT_EQ(stated.explicitSbr, row.stated.explicitSbr);
    }
}

TEST(AlacCookie, AllFormsGiveFFmpegsAtom)
{
    const Bytes config = AlacConfig();
    ASSERT_EQ(config.size(), 24u);
    // The size field counts itself: 4 for the size, 4 for the tag, 4 zero bytes for version and
    // flags and 24 of config give 36. The result must have this shape even when the input was the
    // bare config.
    const Bytes atom = Concat({BE32(36), Text("alac"), {0, 0, 0, 0}, config});
    const Bytes forms[] = {
        config,
        Concat({config, BE32(24), Text("chan"), Bytes(16, 0)}),  // with a channel layout behind it
        atom,
        Concat({BE32(12), Text("frmaalac"), atom, BE32(8), {0, 0, 0, 0}}),
    };
    for (const Bytes& form : forms) {
        Bytes extradata;
        ASSERT_EQ(MagicCookieToExtradata(kAudioFormatALAC, form.data(), form.size(), &extradata), 0);
        EXPECT_EQ(extradata, atom);
        Bytes back;
        // The way back drops the 12-byte atom header again, so the cookie handed out is the bare
        // config whichever form came in.
        ASSERT_EQ(MagicCookieFromExtradata(kAudioFormatALAC, extradata.data(), extradata.size(), &back), 0);
        EXPECT_EQ(back, config);
    }
    AlacSpecificConfig parsed;
    ASSERT_EQ(AlacConfigFromCookie(config.data(), config.size(), &parsed), 0);
    EXPECT_EQ(parsed.frameLength, 4096u);
    EXPECT_EQ(parsed.bitDepth, 24);
    EXPECT_EQ(parsed.numChannels, 2);
    EXPECT_EQ(parsed.maxFrameBytes, 24612u);
    EXPECT_EQ(parsed.sampleRate, 48000u);
}

TEST(AlacCookie, MalformedCookiesAreRefused)
{
    const Bytes config = AlacConfig();
    const Bytes atom = Concat({BE32(36), Text("alac"), {0, 0, 0, 0}, config});
    ExpectPrefixesRefused(kAudioFormatALAC, config, 1);
    ExpectPrefixesRefused(kAudioFormatALAC, atom, 1);
    // The closing 8-byte atom used above is left out, because the helper needs each strict prefix
    // to be malformed and a cut behind the 'alac' atom would leave that atom whole.
    ExpectPrefixesRefused(kAudioFormatALAC, Concat({BE32(12), Text("frmaalac"), atom}), 1);

    struct Case {
        const char* what;
        size_t offset;
        UInt8 value;
    };
    const Case cases[] = {
        {"frame length 0", 0, 0},  // with bytes 1..3 also 0 below
        {"unknown version", 4, 1}, {"bit depth 4", 5, 4}, {"no channels", 9, 0}, {"nine channels", 9, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bad = config;
        bad[c.offset] = c.value;
        // A frame length of 4096 is stored as 00 00 10 00, so clearing byte 0 alone would change
        // nothing. The whole field has to be zero for this case to test anything.
        if (c.offset == 0)
            bad[1] = bad[2] = bad[3] = 0;
        Bytes extradata;
        EXPECT_EQ(MagicCookieToExtradata(kAudioFormatALAC, bad.data(), bad.size(), &extradata),
                  kPlatformBadMagicCookie);
    }
    // An 'alac' atom whose size claims more than there is.
    Bytes longAtom = atom;
    longAtom[3] = 200;
    Bytes extradata;
    EXPECT_EQ(MagicCookieToExtradata(kAudioFormatALAC, longAtom.data(), longAtom.size(), &extradata),
              kPlatformBadMagicCookie);
    // 'frma' followed by something that is no 'alac' atom.
    Bytes frmaJunk = Concat({BE32(12), Text("frmaalac"), config, config});
    // The config is there twice so that 48 bytes follow 'frma', more than the 36 of a real atom.
    // The refusal then can't be due to length alone.
    EXPECT_EQ(MagicCookieToExtradata(kAudioFormatALAC, frmaJunk.data(), frmaJunk.size(), &extradata),
              kPlatformBadMagicCookie);
}

TEST(FlacCookie, AcceptedFormsGiveStreamInfo)
{
    const Bytes info = StreamInfo();
    // 0x80 marks the last metadata block with type 0, STREAMINFO, and 0x22 is its length of 34.
    const Bytes header = {0x80, 0x00, 0x00, 0x22};
    const Bytes forms[] = {
        info,
        Concat({header, info}),
        Concat({Text("fLaC"), header, info}),
        Concat({{0, 0, 0, 0}, header, info}),
    };
    for (const Bytes& form : forms) {
        Bytes extradata, back;
        ASSERT_EQ(MagicCookieToExtradata(kAudioFormatFLAC, form.data(), form.size(), &extradata), 0);
        EXPECT_EQ(extradata, info);
        // Unlike the ALAC test, this passes the wrapped form itself as extradata, so both
        // directions must strip the signature and block header.
        ASSERT_EQ(MagicCookieFromExtradata(kAudioFormatFLAC, form.data(), form.size(), &back), 0);
        EXPECT_EQ(back, info);
    }
    ExpectPrefixesRefused(kAudioFormatFLAC, info, 1);
    ExpectPrefixesRefused(kAudioFormatFLAC, Concat({Text("fLaC"), header, info}), 1);
    Bytes bad = info;
    bad[2] = 0x00;  // largest block smaller than the smallest
    Bytes extradata;
    EXPECT_EQ(MagicCookieToExtradata(kAudioFormatFLAC, bad.data(), bad.size(), &extradata), kPlatformBadMagicCookie);
}

TEST(OpusCookie, OpusHeadIsKeptAndChecked)
{
    const Bytes head = OpusHead();
    Bytes extradata;
    ASSERT_EQ(MagicCookieToExtradata(kAudioFormatOpus, head.data(), head.size(), &extradata), 0);
    EXPECT_EQ(extradata, head);
    ExpectPrefixesRefused(kAudioFormatOpus, head, 1);

    Bytes wrongMagic = head;
    wrongMagic[0] = 'X';
    EXPECT_EQ(MagicCookieToExtradata(kAudioFormatOpus, wrongMagic.data(), wrongMagic.size(), &extradata),
              kPlatformBadMagicCookie);
    Bytes familyWithoutTable = head;
    familyWithoutTable[18] = 1;  // mapping family 1 needs a channel table
    EXPECT_EQ(
        MagicCookieToExtradata(kAudioFormatOpus, familyWithoutTable.data(), familyWithoutTable.size(), &extradata),
        kPlatformBadMagicCookie);
    // The table is one stream, one of them coupled, then the channel map 0, 1 for the two channels
    // stated in the head. Only the appended four bytes differ from the refused cookie.
    Bytes withTable = Concat({familyWithoutTable, {1, 1, 0, 1}});
    EXPECT_EQ(MagicCookieToExtradata(kAudioFormatOpus, withTable.data(), withTable.size(), &extradata), 0);
}

TEST(VorbisCookie, LacedHeadersAreChecked)
{
    // Identification: 30 bytes ending in the framing bit.
    Bytes ident = Concat({{1}, Text("vorbis"), Bytes(22, 0), {1}});
    // Comment: vendor "ours", two comments, framing bit.
    Bytes comment = Concat({{3},
                            Text("vorbis"),
                            {4, 0, 0, 0},
                            Text("ours"),
                            {2, 0, 0, 0},
                            {5, 0, 0, 0},
                            Text("A=one"),
                            {255, 0, 0, 0},
                            Bytes(255, 'c'),
                            {1}});
    Bytes setup = Concat({{5}, Text("vorbis"), Bytes(40, 's')});
    ASSERT_EQ(comment.size(), 288u);  // laced as 255 + 33
    // The first byte is the number of packets minus one. Then come the sizes of the first two: 30,
    // and 288 as 255 + 33, since a byte of 255 means that the size goes on in the next. The setup
    // header has no size of its own and takes what remains.
    Bytes extradata = Concat({{2, 30, 255, 33}, ident, comment, setup});
    Bytes cookie;
    ASSERT_EQ(MagicCookieFromExtradata(kAudioFormatVorbis, extradata.data(), extradata.size(), &cookie), 0);
    EXPECT_EQ(cookie, extradata);
    // Cut anywhere up to the setup header's signature.
    Bytes throughSetupSignature(extradata.begin(), extradata.end() - 40);
    // Cuts inside the 40 filler bytes are not tried: they would only make the setup header
    // shorter, and nothing in the lacing tells its length.
    ExpectPrefixesRefused(kAudioFormatVorbis, throughSetupSignature, 1);

    struct Case {
        const char* what;
        size_t offset;
        UInt8 value;
    };
    // Each offset adds the 4 lacing bytes and, for the comment header, the 30 of identification
    // before it. With a count of 3, two comments are read and one byte is left where the third
    // length needs four.
    const Case cases[] = {
        {"three headers announced", 0, 3},          {"comment header type", 4 + 30, 4},
        {"identification framing bit", 4 + 29, 0},  {"vendor length beyond the header", 4 + 30 + 7, 250},
        {"comment count too high", 4 + 30 + 15, 3}, {"comment framing bit", 4 + 30 + 287, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bad = extradata;
        bad[c.offset] = c.value;
        Bytes out;
        EXPECT_EQ(MagicCookieToExtradata(kAudioFormatVorbis, bad.data(), bad.size(), &out), kPlatformBadMagicCookie);
    }
}

TEST(MagicCookie, FormatsWithoutCookieIgnoreOne)
{
    const Bytes junk = {1, 2, 3};
    const AudioFormatID formats[] = {kAudioFormatLinearPCM, kAudioFormatULaw, kAudioFormatIMA4, kAudioFormatMPEGLayer3,
                                     kAudioFormatAC3};
    for (AudioFormatID f : formats) {
        // The output starts with a byte in it, so the check shows that it is emptied and not
        // merely left alone.
        Bytes out = {9};
        EXPECT_EQ(MagicCookieToExtradata(f, junk.data(), junk.size(), &out), 0);
        EXPECT_TRUE(out.empty());
    }
    Bytes out = {9};
    EXPECT_EQ(MagicCookieToExtradata(kAudioFormatMPEG4AAC, nullptr, 0, &out), 0);
    EXPECT_TRUE(out.empty());
    // A null pointer is accepted only together with size 0; with a size it is a caller's error,
    // reported apart from a malformed cookie.
    EXPECT_EQ(MagicCookieToExtradata(kAudioFormatMPEG4AAC, nullptr, 4, &out), kPlatformParamErr);
}

// Random bytes must never be read past their end, whatever they claim.
TEST(MagicCookie, RandomBytesStayInBounds)
{
    std::mt19937 random(1234);
    const AudioFormatID formats[] = {kAudioFormatMPEG4AAC, kAudioFormatALAC, kAudioFormatFLAC, kAudioFormatOpus,
                                     kAudioFormatVorbis};
    for (int round = 0; round < 2000; ++round) {
        // Sizes run from 0 to 79, and the vector is exactly that long, so an overread leaves the
        // allocation. The fixed seed makes a failing round repeatable.
        size_t size = random() % 80;
        Bytes bytes(size);
        for (UInt8& b : bytes)
            b = UInt8(random());
        if (size > 0 && round % 3 == 0)
            bytes[0] = 0x03;  // steer some into the descriptor parser
        for (AudioFormatID f : formats) {
            Bytes out;
            OSStatus status = MagicCookieToExtradata(f, bytes.data(), bytes.size(), &out);
            EXPECT_TRUE(status == 0 || status == kPlatformBadMagicCookie);
            // ALAC is exempt because its output can grow: a bare 24-byte config comes back as a
            // 36-byte atom. For the other formats the result is expected to be no longer than the
            // input.
            if (status == 0 && f != kAudioFormatALAC) {
                EXPECT_LE(out.size(), size);
            }
        }
    }
}
