/*
 * Fills the container back-end table with FFmpeg's type check, writer and reader.
 */
#include "ffmpeg/FfmpegContainers.h"

#include "ffmpeg/FfmpegReader.h"
#include "ffmpeg/FfmpegWriter.h"

const ContainerBackEnd kFfmpegContainers = {IsMuxedFileType, FfmpegWriterCreate, FfmpegReaderOpen};
