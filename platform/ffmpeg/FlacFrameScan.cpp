/*
 * Finds where a FLAC frame ends by its closing CRC-16: a checksum run over data and its own stored
 * value comes out as zero.
 */
#include "ffmpeg/FlacFrameScan.h"

#include "ffmpeg/FfmpegLibrary.h"

extern "C" {
#include <libavutil/crc.h>
}

UInt32 WholeFlacFrameLength(const UInt8* data, UInt32 size)
{
    const AVCRC* table = av_crc_get_table(AV_CRC_16_ANSI);
    if (size >= 2 && av_crc(table, 0, data, size) == 0)
        return size;
    UInt32 whole = 0, crc = 0;
    for (UInt32 at = 0; at + 1 < size; ++at) {
        crc = av_crc(table, crc, data + at, 1);
        // A zero can also arise by chance, so the next bytes must look like a frame header; a
        // final lone 0xFF is accepted.
        const bool frameFollows = data[at + 1] == 0xFF && (at + 2 == size || (data[at + 2] & 0xFE) == 0xF8);
        if (at >= 1 && crc == 0 && frameFollows)
            whole = at + 1;
    }
    return whole;
}
