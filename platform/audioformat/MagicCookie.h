// Magic cookies: one byte layout per data format, the same in every file,
// encoder and decoder of this build (the layout CAF files keep in their
// 'kuki' chunk):
//   'aac ' and its SBR variants: an MPEG-4 ES_Descriptor (tag 3) holding a
//          DecoderConfigDescriptor (tag 4) whose DecoderSpecificInfo
//          (tag 5) is the AudioSpecificConfig. Read also from an 'esds'
//          atom (size, 'esds', version and flags, ES_Descriptor).
//   'alac': the 24-byte ALAC specific config (frame length, version, bit
//          depth, pb, mb, kb, channels, max run, max frame bytes, average
//          bit rate, sample rate; big-endian), possibly followed by a
//          channel layout atom. Read also as FFmpeg's 36-byte 'alac' atom
//          and as 'frma' + 'alac' atoms (+ terminator) from MP4 files.
//   'flac': the 34-byte STREAMINFO block. Read also with its 4-byte
//          metadata block header, with "fLaC" + header, and as a 'dfLa'
//          box payload (4 bytes of version and flags + blocks).
//   'opus': the OpusHead packet.
//   'vorb': FFmpeg's extradata as is (the three Vorbis headers, Xiph
//          laced), checked for shape.
//   other decode-only formats: FFmpeg's extradata as is.
// Formats without a cookie (lpcm, ulaw, alaw, ima4, .mp3, ac-3, ...) give an
// empty extradata and ignore a cookie they are given.
#pragma once

#include <cstddef>
#include <vector>

#include "AudioTypes.h"
#include "PlatformStatus.h"

// Cookie → FFmpeg's extradata for the format's codec. A cookie that is
// malformed or truncated gives kPlatformBadMagicCookie; nothing past
// cookie + size is read. An empty cookie gives empty extradata with status
// 0 (the decoder decides whether it can go without).
OSStatus MagicCookieToExtradata(AudioFormatID formatID, const UInt8* cookie, size_t size,
                                std::vector<UInt8>* extradata);

// FFmpeg's extradata (from an encoder or demuxer) → the cookie layout
// above. Empty extradata gives an empty cookie. kPlatformBadMagicCookie
// when the extradata does not have the codec's shape.
OSStatus MagicCookieFromExtradata(AudioFormatID formatID, const UInt8* extradata, size_t size,
                                  std::vector<UInt8>* cookie);

// The pieces of the AAC layout, for tests and for containers that store an
// AudioSpecificConfig themselves.
// Builds an ES_Descriptor around config; the bit rates and decoder buffer
// size go into the DecoderConfigDescriptor (0 when unknown).
std::vector<UInt8> AacEsDescriptorFromConfig(const UInt8* config, size_t size, UInt32 averageBitRate = 0,
                                             UInt32 maxBitRate = 0, UInt32 bufferSize = 0);
// Finds the AudioSpecificConfig in an ES_Descriptor (or 'esds' atom).
OSStatus AacConfigFromEsDescriptor(const UInt8* cookie, size_t size, std::vector<UInt8>* config);
// The two-byte AudioSpecificConfig for an object type, rate index and
// channel configuration.
std::vector<UInt8> AacAudioSpecificConfig(UInt32 objectType, UInt32 rateIndex, UInt32 channelConfig);
// The MPEG-4 sampling frequency index of a rate; 15 (explicit) when the
// table has none.
UInt32 AacRateIndex(double sampleRate);
// 'aac ' and the IDs of its SBR and parametric stereo variants.
bool IsAacFamily(AudioFormatID formatID);

// What an AudioSpecificConfig states of its stream; 0 where it leaves a
// field unsaid (channels in a program config element, the frame length of
// an object type not parsed here).
struct AacStreamConfig {
    UInt32 objectType = 0;     // the core's, inside an SBR or parametric stereo config
    UInt32 rate = 0;           // the core's
    UInt32 extensionRate = 0;  // SBR's, where explicitSbr
    UInt32 channels = 0;
    UInt32 frameLength = 0;  // the core's frames per packet
    bool explicitSbr = false;
};
// kPlatformBadMagicCookie when config is too short for its rate and
// channels or names no object type or rate.
OSStatus AacStreamFromConfig(const UInt8* config, size_t size, AacStreamConfig* out);

// The fields of the 24-byte ALAC specific config.
struct AlacSpecificConfig {
    UInt32 frameLength = 4096;
    UInt8 compatibleVersion = 0;
    UInt8 bitDepth = 16;
    UInt8 pb = 40;
    UInt8 mb = 10;
    UInt8 kb = 14;
    UInt8 numChannels = 2;
    UInt16 maxRun = 255;
    UInt32 maxFrameBytes = 0;
    UInt32 avgBitRate = 0;
    UInt32 sampleRate = 44100;
};
// Reads any of the accepted 'alac' forms.
OSStatus AlacConfigFromCookie(const UInt8* cookie, size_t size, AlacSpecificConfig* config);
std::vector<UInt8> AlacConfigBytes(const AlacSpecificConfig& config);  // the 24 bytes

// A cookie for a format whose encoder gave none, in the layout above; empty
// when the format needs none or none can be made.
std::vector<UInt8> MagicCookieForFormat(const AudioStreamBasicDescription& format);

// Formats that cannot be decoded without their magic cookie.
bool FormatNeedsMagicCookie(const AudioStreamBasicDescription& format);

// A cookie that states the stream must state the one the format describes:
// the decoder would take its rate and channels over the format's, and
// convert every packet from that rate to the format's. True for cookies
// that state none.
bool MagicCookieMatchesFormat(const AudioStreamBasicDescription& format, const void* cookie, UInt32 cookieSize);
