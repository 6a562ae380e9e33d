#include "ffmpeg/FfmpegLibrary.h"

#include <dlfcn.h>
#include <iterator>
#include <mutex>

namespace {

#define FFMPEG_SONAME(library, major) "lib" #library ".so." AV_STRINGIFY(major)

// Each library's dependencies come with it (libavutil with both); a
// function is looked up in every handle in turn.
const char *const kCodecLibraries[] = {
    FFMPEG_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR),
    FFMPEG_SONAME(swresample, LIBSWRESAMPLE_VERSION_MAJOR),
};
const char *const kContainerLibraries[] = {
    FFMPEG_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR),
};

const size_t kLargestBlock = 256u << 20;

FfmpegFunctions gFunctions;
bool gCodecsLoaded = false;
bool gContainersLoaded = false;

void DiscardLogLine(void *, int, const char *, va_list) {}

// Opens the libraries; the handles stay open for the rest of the process.
template <size_t Count>
bool Open(const char *const (&names)[Count], void *(&handles)[Count])
{
    for (size_t i = 0; i < Count; ++i) {
        handles[i] = dlopen(names[i], RTLD_NOW | RTLD_LOCAL);
        if (!handles[i]) return false;
    }
    return true;
}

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

// Fills functions.name from the opened handles, or gives up on the whole library.
#define FFMPEG_RESOLVE(name) \
    if (!Resolve(handles, #name, &functions.name)) return false;

bool LoadCodecs()
{
    void *handles[std::size(kCodecLibraries)] = {};
    if (!Open(kCodecLibraries, handles)) return false;
    FfmpegFunctions functions;
    FFMPEG_CODEC_FUNCTIONS(FFMPEG_RESOLVE)
    functions.av_log_set_level(AV_LOG_QUIET);
    functions.av_log_set_callback(DiscardLogLine);
    // A damaged header can make a demuxer allocate whatever size it claims
    // before checking it against the file: no block we need comes near this.
    functions.av_max_alloc(kLargestBlock);
    gFunctions = functions;
    return true;
}

bool LoadContainers()
{
    void *handles[std::size(kContainerLibraries)] = {};
    if (!Open(kContainerLibraries, handles)) return false;
    FfmpegFunctions functions;
    FFMPEG_CONTAINER_FUNCTIONS(FFMPEG_RESOLVE)
#define FFMPEG_COPY(name) gFunctions.name = functions.name;
    FFMPEG_CONTAINER_FUNCTIONS(FFMPEG_COPY)
#undef FFMPEG_COPY
    return true;
}

#undef FFMPEG_RESOLVE

}  // namespace

bool FfmpegLoad()
{
    static std::once_flag once;
    std::call_once(once, [] { gCodecsLoaded = LoadCodecs(); });
    return gCodecsLoaded;
}

bool FfmpegLoadContainers()
{
    static std::once_flag once;
    std::call_once(once, [] { gContainersLoaded = FfmpegLoad() && LoadContainers(); });
    return gContainersLoaded;
}

const FfmpegFunctions &Ffmpeg()
{
    FfmpegLoad();
    return gFunctions;
}
