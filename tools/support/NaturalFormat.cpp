/*
 * Asks the audio file library which formats a file type can hold and picks one, falling back to
 * linear PCM when a query fails or returns no entry.
 */
#include "NaturalFormat.h"

#include <vector>

AudioFormatID NaturalFormatForFileType(AudioFileTypeID fileType)
{
    UInt32 size = 0;
    if (AudioFileGetGlobalInfoSize(kAudioFileGlobalInfo_AvailableFormatIDs, sizeof(fileType), &fileType, &size) != 0 ||
        size < sizeof(AudioFormatID))
        return kAudioFormatLinearPCM;
    std::vector<AudioFormatID> formats(size / sizeof(AudioFormatID));
    // Rounded down to whole entries, so the size passed in matches the vector's room exactly.
    size = UInt32(formats.size() * sizeof(AudioFormatID));
    if (AudioFileGetGlobalInfo(kAudioFileGlobalInfo_AvailableFormatIDs, sizeof(fileType), &fileType, &size,
                               formats.data()) != 0 ||
        size < sizeof(AudioFormatID))
        return kAudioFormatLinearPCM;
    // The second query may fill less than the first announced; the check above leaves at least one
    // entry, which front() needs.
    formats.resize(size / sizeof(AudioFormatID));
    for (AudioFormatID format : formats) {
        if (format == kAudioFormatLinearPCM)
            return kAudioFormatLinearPCM;
    }
    return formats.front();
}
