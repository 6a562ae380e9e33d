# FFmpeg as this project builds it (scripts/ffmpeg/build): static libraries
# holding only the parts listed in platform/ffmpeg/components, cached outside
# the build tree. Gives the target `ffmpeg`.
set(FFMPEG_PREFIX "" CACHE PATH
    "An FFmpeg install prefix made by scripts/ffmpeg/build; empty: build or reuse the cached one")
set(FFMPEG_SOURCE_TARBALL "" CACHE FILEPATH
    "Build FFmpeg from this source tarball instead of the Debian source package")

set(ffmpeg_build_script ${PROJECT_SOURCE_DIR}/scripts/ffmpeg/build)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${ffmpeg_build_script} ${PROJECT_SOURCE_DIR}/platform/ffmpeg/components)

set(ffmpeg_prefix "${FFMPEG_PREFIX}")
if(NOT ffmpeg_prefix)
    set(ffmpeg_build_arguments)
    if(FFMPEG_SOURCE_TARBALL)
        set(ffmpeg_build_arguments --tarball ${FFMPEG_SOURCE_TARBALL})
    endif()
    execute_process(COMMAND ${ffmpeg_build_script} ${ffmpeg_build_arguments}
                    OUTPUT_VARIABLE ffmpeg_prefix OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE ffmpeg_result)
    if(NOT ffmpeg_result EQUAL 0)
        message(FATAL_ERROR "scripts/ffmpeg/build failed")
    endif()
endif()
if(NOT EXISTS ${ffmpeg_prefix}/include/libavcodec/avcodec.h)
    message(FATAL_ERROR "no FFmpeg build in ${ffmpeg_prefix}")
endif()

find_library(OPUS_STATIC_LIBRARY NAMES libopus.a REQUIRED)
find_library(VORBISENC_STATIC_LIBRARY NAMES libvorbisenc.a REQUIRED)
find_library(VORBIS_STATIC_LIBRARY NAMES libvorbis.a REQUIRED)
find_library(OGG_STATIC_LIBRARY NAMES libogg.a REQUIRED)
find_library(MP3LAME_STATIC_LIBRARY NAMES libmp3lame.a REQUIRED)

add_library(ffmpeg INTERFACE)
target_include_directories(ffmpeg SYSTEM INTERFACE ${ffmpeg_prefix}/include)
target_link_libraries(ffmpeg INTERFACE
    ${ffmpeg_prefix}/lib/libavformat.a ${ffmpeg_prefix}/lib/libavcodec.a
    ${ffmpeg_prefix}/lib/libswresample.a ${ffmpeg_prefix}/lib/libavutil.a
    ${OPUS_STATIC_LIBRARY} ${VORBISENC_STATIC_LIBRARY} ${VORBIS_STATIC_LIBRARY} ${OGG_STATIC_LIBRARY}
    ${MP3LAME_STATIC_LIBRARY} m Threads::Threads)
