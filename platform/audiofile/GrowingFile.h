// A file of fixed-size packets read while it is still arriving through a
// spool (standard input fed by a recorder, say): its header has been read,
// and each read waits for the packets it asks for, or for the input's end.
#pragma once

#include <memory>

#include "audiofile/AudioFileObject.h"
#include "audiofile/InputSpool.h"

// opened is the spool's file as its container read it so far; its
// ContiguousPacketRun() must have a start. The object takes both.
std::unique_ptr<AudioFileObject> MakeGrowingFile(std::unique_ptr<InputSpool> spool,
                                                 std::unique_ptr<AudioFileObject> opened);
