#include "ffmpeg/FfmpegLibrary.h"

#include <mutex>

namespace {

const size_t kLargestBlock = 256u << 20;

void DiscardLogLine(void*, int, const char*, va_list) {}

}  // namespace

void FfmpegSetUp()
{
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_QUIET);
        av_log_set_callback(DiscardLogLine);
        // A damaged header can make a demuxer allocate whatever size it claims
        // before checking it against the file: no block we need comes near this.
        av_max_alloc(kLargestBlock);
    });
}
