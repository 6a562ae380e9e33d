// What an input queue asks of the device for the format it records.
#pragma once

#include "AudioTypes.h"
#include "device/DeviceFormat.h"

// Fills in what a linear PCM (or G.711) record leaves unspecified.
void CompleteLinearFormat(AudioStreamBasicDescription* format);
// What the device hands an encoder for format.
DeviceSample EncoderInputSample(const AudioStreamBasicDescription& format);
// A byte of silence in the device's sample layout.
UInt8 SilenceByte(DeviceSample sample);
