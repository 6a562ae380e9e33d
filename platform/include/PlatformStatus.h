// Every status a platform call can return, and what each means. Causes
// meant for people are four printable characters, so error lines show them
// quoted ('nsrv'). The README's status table says the same.
#pragma once

#include "AudioTypes.h"

// Zero is the only success value, so callers can write "if (OSStatus status = ...)" and treat
// whatever enters the branch as a failure, as the Pulse stream code does. A new code must differ
// from the others and needs its own row in kPlatformStatusMeanings, because nothing here ties the
// enum to the table.
enum : OSStatus {
    kPlatformNoErr = 0,
    // A plain negative number, so unlike the four-character codes it has no quoted form.
    // PulseCaptureStream::Open returns it for an invalid format or a null client or out pointer.
    kPlatformParamErr = -50,

    kPlatformUnimplemented = MakeFourCC("unim"),
    kPlatformOutOfMemory = MakeFourCC("nmem"),
    kPlatformIOError = MakeFourCC("ioer"),
    kPlatformDiskFull = MakeFourCC("full"),

    // Files
    kPlatformFileNotFound = MakeFourCC("nofi"),
    // Not limited to files: the thread policy setters return it too, when the kernel refuses a
    // real-time policy or a lower nice value.
    kPlatformPermissionDenied = MakeFourCC("perm"),
    kPlatformFileExists = MakeFourCC("exst"),
    kPlatformNotRegularFile = MakeFourCC("nreg"),
    kPlatformNameTooLong = MakeFourCC("nam?"),
    kPlatformUnsupportedFileType = MakeFourCC("typ?"),
    kPlatformUnsupportedDataFormat = MakeFourCC("fmt?"),
    kPlatformNotAudioFile = MakeFourCC("dta?"),
    kPlatformBadFileData = MakeFourCC("bad!"),
    kPlatformInvalidPacket = MakeFourCC("pkt?"),
    kPlatformFileNotWritable = MakeFourCC("rdon"),
    // These file types keep their sizes in 32-bit fields, which is where the 4 GiB limit comes
    // from.
    kPlatformTooLarge = MakeFourCC("4gb!"),
    kPlatformNeedsSeeking = MakeFourCC("seek"),
    kPlatformReaderGone = MakeFourCC("pipe"),

    // Properties and global information
    kPlatformUnknownProperty = MakeFourCC("who?"),
    kPlatformBadPropertySize = MakeFourCC("siz!"),
    // The trailing space is the fourth character and part of the code.
    kPlatformPropertyNotWritable = MakeFourCC("ro! "),
    kPlatformUnknownSpecifier = MakeFourCC("spc?"),

    // Codecs
    kPlatformCodecUnavailable = MakeFourCC("cdc?"),
    kPlatformCodecFailed = MakeFourCC("cdc!"),
    kPlatformBadMagicCookie = MakeFourCC("kuk?"),

    // Queues and the sound server
    kPlatformNoSoundServer = MakeFourCC("nsrv"),
    // The Pulse code also returns this when the server reports no default device, or a device
    // whose rate is 0.
    kPlatformNoDevice = MakeFourCC("ndev"),
    kPlatformBufferTooSmall = MakeFourCC("bsz?"),
    kPlatformBufferNotOwned = MakeFourCC("bown"),
    kPlatformQueueDisposed = MakeFourCC("qdis"),
};

// The text is a string literal that lives as long as the program, so a reader may keep the pointer
// and must not free it.
struct PlatformStatusMeaning {
    OSStatus status;
    const char* meaning;
};

// Being inline, the table is one object shared by all files that include this header. There is no
// row for kPlatformNoErr, so a lookup has to deal with success, and with statuses from elsewhere,
// on its own.
inline constexpr PlatformStatusMeaning kPlatformStatusMeanings[] = {
    {kPlatformParamErr, "a bad argument: null pointer, bad flag, bad size"},
    {kPlatformUnimplemented, "the call is declared but not available"},
    {kPlatformOutOfMemory, "an allocation failed or a size is implausible"},
    {kPlatformIOError, "reading or writing the file failed"},
    {kPlatformDiskFull, "no space left, or the file size limit was reached"},
    {kPlatformFileNotFound, "no such file or folder"},
    {kPlatformPermissionDenied, "the file or its folder may not be opened"},
    {kPlatformFileExists, "creating without replace, and the file exists"},
    {kPlatformNotRegularFile, "a directory, FIFO, device or socket"},
    {kPlatformNameTooLong, "a name in the path is longer than its file system allows (255 bytes on most)"},
    {kPlatformUnsupportedFileType, "a file type this build cannot write"},
    {kPlatformUnsupportedDataFormat, "a data format or variant the type cannot hold"},
    {kPlatformNotAudioFile, "not a file of a readable type, or no audio in it"},
    {kPlatformBadFileData, "a readable type, but its contents are damaged"},
    {kPlatformInvalidPacket, "a packet index before the start, or a packet too large"},
    {kPlatformFileNotWritable, "writing to a file opened for reading"},
    {kPlatformTooLarge, "the file type cannot grow any larger (WAVE, AIFF, AU past 4 GiB)"},
    {kPlatformNeedsSeeking, "the file type or format goes back in its file, which a pipe cannot"},
    {kPlatformReaderGone, "the reader of the pipe went away"},
    {kPlatformUnknownProperty, "a property or information code not known here"},
    {kPlatformBadPropertySize, "the value's size is wrong for the property"},
    {kPlatformPropertyNotWritable, "the property cannot be set (now)"},
    {kPlatformUnknownSpecifier, "the file type or format named by the query is unknown"},
    {kPlatformCodecUnavailable, "no encoder or decoder for the format here"},
    {kPlatformCodecFailed, "the encoder or decoder reported an error"},
    {kPlatformBadMagicCookie, "the magic cookie does not suit the format"},
    {kPlatformNoSoundServer, "no sound server answered, or it went away"},
    {kPlatformNoDevice, "no such device: the server has none of that name, or the ALSA PCM cannot be opened"},
    {kPlatformBufferTooSmall, "a buffer cannot hold what is asked of it"},
    {kPlatformBufferNotOwned, "a buffer not allocated by this queue, or already queued"},
    {kPlatformQueueDisposed, "the queue is being disposed of"},
};
