/*
 * Builds the opening bytes of WAVE, AIFF, AIFC and NeXT files in memory, together with a list of
 * the places where sizes must be filled in later. MakeSimpleHeader picks the layout function for
 * the file type; each one appends to a HeaderBuilder in file order, since a field's offset is
 * simply the number of bytes before it. Sizes that depend on the audio start as zero and are
 * listed in the result for the writer to patch. The extended float pair at the end converts AIFF's
 * sample rate, and the two functions must agree on the format.
 */
#include "audiofile/SimpleContainerHeader.h"

#include <cmath>
#include <cstring>

#include "bytes/ByteOrder.h"

namespace {

// Collects header bytes in one byte order, fixed at construction, and notes where the growing
// fields lie.
class HeaderBuilder {
public:
    explicit HeaderBuilder(bool bigEndian)
        : big(bigEndian)
    {
    }

    // The array type admits only four-letter literals; the terminating zero is not copied.
    void Tag(const char (&text)[5]) { bytes.insert(bytes.end(), text, text + 4); }
    void U16(UInt32 value) { Put(value, 2); }
    void U32(UInt32 value) { Put(value, 4); }
    void Raw(const UInt8* data, size_t size) { bytes.insert(bytes.end(), data, data + size); }
    void Field(SimpleHeaderField::Meaning meaning)
    {
        // The offset must be noted before the four placeholder bytes are appended.
        header.fields.push_back({bytes.size(), meaning, big});
        U32(0);
    }
    size_t Size() const { return bytes.size(); }
    SimpleHeader Finish()
    {
        header.bytes = bytes;
        return header;
    }

    std::vector<UInt8> bytes;
    SimpleHeader header;

private:
    void Put(UInt32 value, UInt32 size) { AppendUnsigned(bytes, size, big, value); }
    bool big;
};

// The float flag is looked at for linear PCM alone, as other formats give their flags other
// meanings.
bool IsFloat(const AudioStreamBasicDescription& f)
{
    return f.mFormatID == kAudioFormatLinearPCM && (f.mFormatFlags & kAudioFormatFlagIsFloat);
}

// Each mask has as many bits set as there are channels: 0x33 for four is front left and right plus
// back left and right. Zero leaves the layout unstated.
UInt32 WaveChannelMask(UInt32 channels)
{
    switch (channels) {
    case 1: return 0x4;
    case 2: return 0x3;
    case 3: return 0x7;
    case 4: return 0x33;
    case 5: return 0x37;
    case 6: return 0x3F;
    case 7: return 0x13F;
    case 8: return 0x63F;
    default: return 0;
    }
}

SimpleHeader WaveHeader(const AudioStreamBasicDescription& f)
{
    HeaderBuilder h(false);
    const bool pcm = f.mFormatID == kAudioFormatLinearPCM;
    UInt32 tag = 1;
    if (IsFloat(f))
        tag = 3;
    if (f.mFormatID == kAudioFormatALaw)
        tag = 6;
    if (f.mFormatID == kAudioFormatULaw)
        tag = 7;
    // A-law and mu-law store 8 bits a sample, whatever the format record says.
    const UInt32 bits = pcm ? f.mBitsPerChannel : 8;
    // Deeper samples and more than two channels want the extensible form,
    // which states the valid bits and the speaker layout.
    const bool extensible = pcm && (bits > 16 || f.mChannelsPerFrame > 2);

    h.Tag("RIFF");
    h.Field(SimpleHeaderField::ContainerSize);
    h.Tag("WAVE");
    h.Tag("fmt ");
    // 16 bytes for plain integer PCM, 18 with the extension length, 40 with the 22 extension bytes
    // as well. So 16-bit stereo takes 16, mu-law stereo 18 and 24-bit stereo 40.
    h.U32(extensible ? 40 : pcm && tag == 1 ? 16 : 18);
    h.U16(extensible ? 0xFFFE : tag);
    h.U16(f.mChannelsPerFrame);
    h.U32(UInt32(f.mSampleRate));
    h.U32(UInt32(f.mSampleRate) * f.mBytesPerFrame);
    h.U16(f.mBytesPerFrame);
    h.U16(bits);
    if (extensible) {
        static const UInt8 guidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                           0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        // The 22 bytes are valid bits (2), speaker mask (4) and a 16-byte GUID, whose first two
        // bytes are the real format tag.
        h.U16(22);
        h.U16(bits);
        h.U32(WaveChannelMask(f.mChannelsPerFrame));
        h.U16(tag);
        h.Raw(guidTail, sizeof(guidTail));
    } else if (!(pcm && tag == 1)) {
        h.U16(0);
    }
    if (tag != 1) {
        // Formats other than integer PCM carry their length in frames.
        h.Tag("fact");
        h.U32(4);
        h.Field(SimpleHeaderField::Frames);
    }
    h.Tag("data");
    h.Field(SimpleHeaderField::DataBytes);
    SimpleHeader header = h.Finish();
    header.padsOddData = true;
    return header;
}

// Writes a length byte, then the text, then a zero if needed to make the total even. "not
// compressed" has 14 letters, so 15 bytes become 16; an empty name takes 2.
void PString(HeaderBuilder& h, const char* text)
{
    const size_t length = std::strlen(text);
    h.bytes.push_back(UInt8(length));
    h.Raw(reinterpret_cast<const UInt8*>(text), length);
    if ((length + 1) % 2)
        h.bytes.push_back(0);
}

// Compression type and name are worked out for both variants but written just for AIFC, as plain
// AIFF has no place for them.
SimpleHeader AiffHeader(const AudioStreamBasicDescription& f, bool aifc)
{
    HeaderBuilder h(true);
    const char* compression = "NONE";
    const char* compressionName = "not compressed";
    UInt32 sampleSize = f.mBitsPerChannel;
    bool countPackets = false;
    switch (f.mFormatID) {
    case kAudioFormatULaw:
        compression = "ulaw";
        compressionName = "ulaw 2:1";
        sampleSize = 16;
        break;
    case kAudioFormatALaw:
        compression = "alaw";
        compressionName = "alaw 2:1";
        sampleSize = 16;
        break;
    case kAudioFormatIMA4:
        compression = "ima4";
        compressionName = "IMA 4:1";
        sampleSize = 16;
        countPackets = true;  // ima4's frame count field counts packets of 64 frames
        break;
    default:
        if (IsFloat(f)) {
            compression = f.mBitsPerChannel == 64 ? "fl64" : "fl32";
            compressionName = f.mBitsPerChannel == 64 ? "64-bit floating point" : "32-bit floating point";
        } else if (!(f.mFormatFlags & kAudioFormatFlagIsBigEndian) && f.mBitsPerChannel > 8) {
            // Little-endian integers need their own type; 8-bit samples have no byte order and
            // stay with "NONE".
            compression = "sowt";
            compressionName = "";
        }
    }

    h.Tag("FORM");
    h.Field(SimpleHeaderField::ContainerSize);
    if (aifc) {
        h.Tag("AIFC");
        h.Tag("FVER");
        h.U32(4);
        h.U32(0xA2805140);
    } else {
        h.Tag("AIFF");
    }
    h.Tag("COMM");
    // The chunk's size depends on the name's length, so its place is remembered and filled in
    // afterwards. It is 18 for AIFF and 38 for AIFC with "not compressed" (18 + 4 + 16).
    const size_t commSizeAt = h.Size();
    h.U32(0);
    const size_t commStart = h.Size();
    h.U16(f.mChannelsPerFrame);
    h.Field(countPackets ? SimpleHeaderField::Packets : SimpleHeaderField::Frames);
    h.U16(sampleSize);
    UInt8 rate[10];
    WriteExtended80(f.mSampleRate, rate);
    h.Raw(rate, sizeof(rate));
    if (aifc) {
        h.Raw(reinterpret_cast<const UInt8*>(compression), 4);
        PString(h, compressionName);
    }
    const UInt32 commSize = UInt32(h.Size() - commStart);
    // Has to happen before Finish, which copies the bytes.
    PutBigEndian32(&h.bytes[commSizeAt], commSize);

    h.Tag("SSND");
    h.Field(SimpleHeaderField::DataChunkSize);
    const size_t soundOffsetAt = h.Size();
    h.U32(0);  // offset
    h.U32(0);  // block size
    SimpleHeader header = h.Finish();
    header.padsOddData = true;
    header.soundOffsetAt = soundOffsetAt;
    return header;
}

SimpleHeader NextHeader(const AudioStreamBasicDescription& f)
{
    HeaderBuilder h(true);
    UInt32 encoding = 0;
    if (f.mFormatID == kAudioFormatULaw)
        encoding = 1;
    else if (f.mFormatID == kAudioFormatALaw)
        encoding = 27;
    else if (IsFloat(f))
        encoding = f.mBitsPerChannel == 64 ? 7 : 6;
    else
        encoding = 1 + f.mBitsPerChannel / 8;  // 8, 16, 24, 32 bits: 2 to 5
    h.Tag(".snd");
    // Eight words of four bytes, the two zero words at the end included; adding a field means
    // changing this number.
    h.U32(32);  // data offset: this header and an empty annotation
    h.Field(SimpleHeaderField::DataBytesOrUnknown);
    h.U32(encoding);
    h.U32(UInt32(f.mSampleRate));
    h.U32(f.mChannelsPerFrame);
    h.U32(0);
    h.U32(0);
    return h.Finish();
}

}  // namespace

SimpleHeader MakeSimpleHeader(AudioFileTypeID fileType, const AudioStreamBasicDescription& format)
{
    switch (fileType) {
    case kAudioFileWAVEType: return WaveHeader(format);
    case kAudioFileAIFFType: return AiffHeader(format, false);
    case kAudioFileAIFCType: return AiffHeader(format, true);
    // Any other type gets the NeXT layout too, so the caller must have ruled out unsupported ones.
    default: return NextHeader(format);
    }
}

void WriteExtended80(double value, UInt8 out[10])
{
    std::memset(out, 0, 10);
    // Written as a negated comparison so that NaN is caught too; the output then stays all zero.
    if (!(value > 0) || !std::isfinite(value))
        return;
    int exponent = 0;
    const double mantissa = std::frexp(value, &exponent);  // value = mantissa * 2^exponent, mantissa in [0.5, 1)
    // The format keeps its leading 1 explicitly, with a mantissa in [1, 2), hence one less than
    // frexp's exponent. 44100 has exponent 16, giving 16398, and is stored as 40 0E AC 44 and six
    // zero bytes.
    const UInt32 biased = UInt32(exponent - 1 + 16383);
    const UInt64 bits = UInt64(std::ldexp(mantissa, 64));
    out[0] = UInt8(biased >> 8);
    out[1] = UInt8(biased);
    for (int i = 0; i < 8; ++i)
        out[2 + i] = UInt8(bits >> (56 - 8 * i));
}

double ReadExtended80(const UInt8 in[10])
{
    // The top bit is the sign; a negative rate counts as none.
    if (in[0] & 0x80)
        return 0;
    const int biased = ((in[0] & 0x7F) << 8) | in[1];
    UInt64 mantissa = 0;
    for (int i = 0; i < 8; ++i)
        mantissa = (mantissa << 8) | in[2 + i];
    // Exponent 0 means zero or a denormal, 0x7FFF infinity or NaN.
    if (biased == 0 || biased == 0x7FFF || mantissa == 0)
        return 0;
    // The mantissa was read as an integer, 63 places too high. For 44100 the shift is 16398 -
    // 16383 - 63 = -48, which brings 0xAC44 back down to the units.
    return std::ldexp(double(mantissa), biased - 16383 - 63);
}
