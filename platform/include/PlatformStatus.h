// Every status a platform call can return. Causes meant for people are
// four printable characters, so error lines show them quoted ('nsrv').
// The README's status table lists the same codes.
#pragma once

#include "AudioTypes.h"

enum : OSStatus {
    kPlatformNoErr = 0,
    kPlatformParamErr = -50,  // a bad argument: null pointer, bad flag, bad size

    kPlatformUnimplemented = MakeFourCC("unim"),  // the call is declared but not available
    kPlatformOutOfMemory = MakeFourCC("nmem"),    // an allocation failed or a size is implausible
    kPlatformIOError = MakeFourCC("ioer"),        // reading or writing the file failed
    kPlatformDiskFull = MakeFourCC("full"),       // no space left, or the file size limit was reached

    // Files
    kPlatformFileNotFound = MakeFourCC("nofi"),           // no such file or folder
    kPlatformPermissionDenied = MakeFourCC("perm"),       // the file or its folder may not be opened
    kPlatformFileExists = MakeFourCC("exst"),             // creating without replace, and the file exists
    kPlatformNotRegularFile = MakeFourCC("nreg"),         // a directory, FIFO, device or socket
    kPlatformNameTooLong = MakeFourCC("nam?"),            // a name in the path is longer than its file system allows
    kPlatformUnsupportedFileType = MakeFourCC("typ?"),    // a file type this build cannot write
    kPlatformUnsupportedDataFormat = MakeFourCC("fmt?"),  // a data format or variant the type cannot hold
    kPlatformNotAudioFile = MakeFourCC("dta?"),           // not a file of a readable type, or no audio in it
    kPlatformBadFileData = MakeFourCC("bad!"),            // a readable type, but its contents are damaged
    kPlatformInvalidPacket = MakeFourCC("pkt?"),          // a packet index before the start, or a packet too large
    kPlatformFileNotWritable = MakeFourCC("rdon"),        // writing to a file opened for reading
    kPlatformTooLarge = MakeFourCC("4gb!"),               // the file type cannot grow any larger

    // Properties and global information
    kPlatformUnknownProperty = MakeFourCC("who?"),      // a property or information code not known here
    kPlatformBadPropertySize = MakeFourCC("siz!"),      // the value's size is wrong for the property
    kPlatformPropertyNotWritable = MakeFourCC("ro! "),  // the property cannot be set (now)
    kPlatformUnknownSpecifier = MakeFourCC("spc?"),     // the file type or format named by the query is unknown

    // Codecs
    kPlatformCodecUnavailable = MakeFourCC("cdc?"),  // no encoder or decoder for the format here
    kPlatformCodecFailed = MakeFourCC("cdc!"),       // the encoder or decoder reported an error
    kPlatformBadMagicCookie = MakeFourCC("kuk?"),    // the magic cookie does not suit the format

    // Queues and the sound server
    kPlatformNoSoundServer = MakeFourCC("nsrv"),   // no sound server answered, or it went away
    kPlatformNoDevice = MakeFourCC("ndev"),        // the server has no such device
    kPlatformBufferTooSmall = MakeFourCC("bsz?"),  // a buffer cannot hold what is asked of it
    kPlatformBufferNotOwned = MakeFourCC("bown"),  // a buffer not allocated by this queue, or already queued
    kPlatformQueueDisposed = MakeFourCC("qdis"),   // the queue is being disposed of
};
