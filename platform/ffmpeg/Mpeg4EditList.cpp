/*
 * Derives priming, valid and remainder frame counts from the first index entry's negative
 * timestamp and the stream's duration, leaving the table untouched when they do not fit the
 * indexed packets.
 */
#include "ffmpeg/Mpeg4EditList.h"

#include <algorithm>

void PacketTableFromEditList(AVStream* st, const AudioStreamBasicDescription& format, FoundPacketTable* table)
{
    const AVIndexEntry* first = avformat_index_get_entry(st, 0);
    if (!first || first->timestamp > 0 || first->timestamp == AV_NOPTS_VALUE)
        return;
    const AVRational frameTime{1, int(format.mSampleRate)};
    const SInt64 skip = av_rescale_q(-first->timestamp, st->time_base, frameTime);
    const SInt64 total = SInt64(avformat_index_get_entries_count(st)) * format.mFramesPerPacket;
    const SInt64 valid = st->duration > 0 ? av_rescale_q(st->duration, st->time_base, frameTime) : 0;
    // Ten packets of 1024 frames make 10240; a skip of 2112 and 8000 valid frames leave a
    // remainder of 128.
    if (skip < total && valid > 0 && skip + valid <= total && (skip > 0 || skip + valid < total)) {
        table->primingFrames = UInt32(std::min<SInt64>(skip, 0x7FFFFFFF));
        table->validFrames = valid;
        table->remainderFrames = UInt32(std::min<SInt64>(total - skip - valid, 0x7FFFFFFF));
        table->known = true;
    }
}
