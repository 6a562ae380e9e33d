// A fuzzer input opened through the public audio file calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "AudioFile.h"

// The input written to the process's scratch file and opened by path for
// reading; null when the calls refuse it, as they may any input.
AudioFileID OpenFuzzInput(const uint8_t* data, size_t size);
