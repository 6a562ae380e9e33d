/*
 * Finds a file type's FFmpeg muxer by linear search of a constant table; the entry returned lives
 * as long as the program, and an unlisted type gives null.
 */
#include "ffmpeg/FfmpegFileTypeTable.h"

namespace {

const FfmpegFileTypeEntry kFfmpegFileTypes[] = {
    // file type              muxer
    {kAudioFileM4AType, "ipod"},  {kAudioFileMPEG4Type, "mp4"},    {kAudioFileAAC_ADTSType, "adts"},
    {kAudioFileFLACType, "flac"}, {kAudioFileOggOpusType, "opus"},
};

}  // namespace

const FfmpegFileTypeEntry* FfmpegFileTypeFor(AudioFileTypeID fileType)
{
    for (const FfmpegFileTypeEntry& entry : kFfmpegFileTypes)
        if (entry.fileType == fileType)
            return &entry;
    return nullptr;
}
