#include "ffmpeg/FfmpegLibrary.h"

#include <dlfcn.h>
#include <iterator>
#include <mutex>

namespace {

#define FFMPEG_SONAME(library, major) "lib" #library ".so." AV_STRINGIFY(major)

// Each library's dependencies come with it; a function is looked up in
// every handle in turn.
const char *const kLibraries[] = {
    FFMPEG_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR),
    FFMPEG_SONAME(swresample, LIBSWRESAMPLE_VERSION_MAJOR),
};

const size_t kLargestBlock = 256u << 20;

FfmpegFunctions gFunctions;
bool gLoaded = false;

void DiscardLogLine(void *, int, const char *, va_list) {}

template <typename Function, size_t Count>
bool Resolve(void *const (&handles)[Count], const char *name, Function *out)
{
    for (void *handle : handles) {
        if (void *symbol = dlsym(handle, name)) {
            *out = reinterpret_cast<Function>(symbol);
            return true;
        }
    }
    return false;
}

bool LoadAll()
{
    void *handles[std::size(kLibraries)] = {};
    for (size_t i = 0; i < std::size(kLibraries); ++i) {
        handles[i] = dlopen(kLibraries[i], RTLD_NOW | RTLD_LOCAL);
        if (!handles[i]) return false;
    }
    FfmpegFunctions functions;
#define FFMPEG_RESOLVE(name) \
    if (!Resolve(handles, #name, &functions.name)) return false;
    FFMPEG_FUNCTIONS(FFMPEG_RESOLVE)
#undef FFMPEG_RESOLVE
    // The handles stay open for the rest of the process.
    functions.av_log_set_level(AV_LOG_QUIET);
    functions.av_log_set_callback(DiscardLogLine);
    // A damaged header can make a demuxer allocate whatever size it claims
    // before checking it against the file: no block we need comes near this.
    functions.av_max_alloc(kLargestBlock);
    gFunctions = functions;
    return true;
}

}  // namespace

bool FfmpegLoad()
{
    static std::once_flag once;
    std::call_once(once, [] { gLoaded = LoadAll(); });
    return gLoaded;
}

const FfmpegFunctions &Ffmpeg()
{
    FfmpegLoad();
    return gFunctions;
}
