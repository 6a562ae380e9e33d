// Audio files: create, open, packets, properties, and what this build can write.
#pragma once

#include "AudioTypes.h"
#include "CFServices.h"
#include "PlatformStatus.h"

typedef struct OpaqueAudioFileID* AudioFileID;
typedef UInt32 AudioFileTypeID;
typedef UInt32 AudioFilePropertyID;

enum : AudioFileTypeID {
    kAudioFileCAFType = MakeFourCC("caff"),
    kAudioFileWAVEType = MakeFourCC("WAVE"),
    kAudioFileAIFFType = MakeFourCC("AIFF"),
    kAudioFileAIFCType = MakeFourCC("AIFC"),
    kAudioFileNextType = MakeFourCC("NeXT"),
    kAudioFileM4AType = MakeFourCC("m4af"),
    kAudioFileMPEG4Type = MakeFourCC("mp4f"),
    kAudioFileAAC_ADTSType = MakeFourCC("adts"),
    kAudioFileFLACType = MakeFourCC("flac"),
    kAudioFileOggOpusType = MakeFourCC("opus"),
    kAudioFileMP3Type = MakeFourCC("MPG3"),
    kAudioFileOggVorbisType = MakeFourCC("ogg "),
};

enum : SInt8 {
    kAudioFileReadPermission = 1,
    kAudioFileWritePermission = 2,
    kAudioFileReadWritePermission = 3,
};

enum : UInt32 {
    kAudioFileFlags_EraseFile = 1,  // replace an existing regular file of the same name
};

// Properties of an open file.
enum : AudioFilePropertyID {
    kAudioFilePropertyDataFormat = MakeFourCC("dfmt"),            // AudioStreamBasicDescription
    kAudioFilePropertyPacketSizeUpperBound = MakeFourCC("pkub"),  // UInt32, bytes
    kAudioFilePropertyMagicCookieData = MakeFourCC("mgic"),       // bytes
    kAudioFilePropertyEstimatedDuration = MakeFourCC("edur"),     // Float64, seconds; 0 when unknown
    // The order of the channels as the file states it (or, without a
    // statement, as its type conventionally orders that many channels);
    // read only. Always one description per channel.
    kAudioFilePropertyChannelLayout = MakeFourCC("cmap"),  // AudioChannelLayout
    // Priming and remainder frames of encoded data. Set on a file being
    // written, mNumberValidFrames is ignored: the file counts its frames.
    kAudioFilePropertyPacketTableInfo = MakeFourCC("pnfo"),  // AudioFilePacketTableInfo
};

// Global information about the file types this build handles.
enum : AudioFilePropertyID {
    kAudioFileGlobalInfo_WritableTypes = MakeFourCC("afwf"),       // no specifier; AudioFileTypeID[]
    kAudioFileGlobalInfo_AvailableFormatIDs = MakeFourCC("fmid"),  // specifier AudioFileTypeID; AudioFormatID[]
    kAudioFileGlobalInfo_FileTypeName = MakeFourCC("ftnm"),        // specifier AudioFileTypeID; CFStringRef
    kAudioFileGlobalInfo_ExtensionsForType = MakeFourCC("fext"),   // specifier AudioFileTypeID; CFArrayRef
    kAudioFileGlobalInfo_TypesForExtension = MakeFourCC("text"),   // specifier CFStringRef; AudioFileTypeID[]
    kAudioFileGlobalInfo_AvailableStreamDescriptionsForFormat = MakeFourCC("sdid"),
    // ^ specifier AudioFileTypeAndFormatID; AudioStreamBasicDescription[]
};

struct AudioFileTypeAndFormatID {
    AudioFileTypeID mFileType;
    AudioFormatID mFormatID;
};

OSStatus AudioFileCreateWithURL(CFURLRef url, AudioFileTypeID fileType, const AudioStreamBasicDescription* format,
                                UInt32 flags, AudioFileID* outFile);
OSStatus AudioFileOpenURL(CFURLRef url, SInt8 permissions, AudioFileTypeID fileTypeHint, AudioFileID* outFile);
// The same on a descriptor that is already open, such as standard output
// or standard input; fd stays the caller's (the file works on a duplicate).
// Created on a regular file at its start, the file is written as a named
// one; on a pipe (anything that takes bytes only in order) in its type's
// streaming form, with an unknown length. A type or format that must go
// back in its file to finish it cannot be written so: kPlatformNeedsSeeking.
// Opened, a regular file is read where it lies; anything else is copied,
// as it arrives, into an unlinked temporary file, and read as it grows
// where its packets lie back to back (linear PCM and the like in CAF, WAVE
// and NeXT/Sun files), otherwise once the input has ended.
OSStatus AudioFileCreateWithDescriptor(int fd, AudioFileTypeID fileType, const AudioStreamBasicDescription* format,
                                       AudioFileID* outFile);
OSStatus AudioFileOpenWithDescriptor(int fd, AudioFileID* outFile);
OSStatus AudioFileClose(AudioFileID file);

// Writes *ioNumPackets packets from buffer as packets startingPacket on;
// packetDescriptions are needed when packets vary in size. Without caching
// the bytes have reached the operating system when the call returns.
OSStatus AudioFileWritePackets(AudioFileID file, Boolean useCache, UInt32 numBytes,
                               const AudioStreamPacketDescription* packetDescriptions, SInt64 startingPacket,
                               UInt32* ioNumPackets, const void* buffer);

// Reads up to *ioNumPackets packets from startingPacket on into buffer, which
// must hold *ioNumPackets times the packet size upper bound; at or past the
// end *ioNumPackets becomes 0 and the status is 0.
OSStatus AudioFileReadPackets(AudioFileID file, Boolean useCache, UInt32* outNumBytes,
                              AudioStreamPacketDescription* outPacketDescriptions, SInt64 startingPacket,
                              UInt32* ioNumPackets, void* outBuffer);

OSStatus AudioFileGetPropertyInfo(AudioFileID file, AudioFilePropertyID property, UInt32* outDataSize,
                                  UInt32* isWritable);
OSStatus AudioFileGetProperty(AudioFileID file, AudioFilePropertyID property, UInt32* ioDataSize, void* outData);
OSStatus AudioFileSetProperty(AudioFileID file, AudioFilePropertyID property, UInt32 dataSize, const void* data);

// A CFStringRef or CFArrayRef returned here belongs to the caller, who
// releases it (the strings in a "fext" array belong to the array). Their
// data size is exactly sizeof(CFTypeRef). Lists are copied as whole items,
// as many as *ioDataSize holds, and *ioDataSize becomes the bytes copied;
// "text" for an extension no type lists is an empty list with status 0.
OSStatus AudioFileGetGlobalInfoSize(AudioFilePropertyID property, UInt32 specifierSize, void* specifier,
                                    UInt32* outDataSize);
OSStatus AudioFileGetGlobalInfo(AudioFilePropertyID property, UInt32 specifierSize, void* specifier, UInt32* ioDataSize,
                                void* outData);
