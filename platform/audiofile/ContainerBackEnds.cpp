/*
 * Lists the container back-ends; the count follows from the array's size.
 */
#include "audiofile/ContainerBackEnd.h"

#include "ffmpeg/FfmpegContainers.h"

const ContainerBackEnd* const kContainerBackEnds[] = {&kFfmpegContainers};
const size_t kContainerBackEndCount = sizeof(kContainerBackEnds) / sizeof(kContainerBackEnds[0]);
