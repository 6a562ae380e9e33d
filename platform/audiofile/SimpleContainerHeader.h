// Header layouts of the uncompressed container types we write ourselves
// (WAVE, AIFF, AIFC, NeXT/Sun): the header bytes for a format and the size
// fields that grow with the data, so that a writer can keep them current
// after every write and a file left unclosed stays readable.
#pragma once

#include <vector>

#include "AudioFile.h"

struct SimpleHeaderField {
    enum Meaning {
        ContainerSize,       // file size minus 8 (RIFF and FORM chunk size)
        DataBytes,           // bytes of sample data
        DataBytesOrUnknown,  // the same below 2 GiB; from there on 0xFFFFFFFF, "unknown" (to the end
                             // of the file), as readers that take the field as signed need
        DataChunkSize,       // bytes of sample data plus 8 (SSND's offset and block size)
        Frames,              // frames written
        Packets,             // packets written
    };
    size_t offset;
    Meaning meaning;
    bool bigEndian;
};

struct SimpleHeader {
    std::vector<UInt8> bytes;               // written at offset 0; the data follow
    std::vector<SimpleHeaderField> fields;  // patched as the data grow
    bool padsOddData = false;               // chunk formats end an odd-sized data chunk with one byte
    size_t soundOffsetAt = 0;               // AIFF's SSND offset field; 0 for other types
};

// The header for a format that CheckFormatForFileType accepted.
SimpleHeader MakeSimpleHeader(AudioFileTypeID fileType, const AudioStreamBasicDescription& format);

// The 80-bit extended float of AIFF's sample rate field, and back (0 for
// a value that is not a finite positive number).
void WriteExtended80(double value, UInt8 out[10]);
double ReadExtended80(const UInt8 in[10]);
