// Every audio service in one include.
#pragma once

#include "AudioFile.h"
#include "AudioFormat.h"
#include "AudioHardware.h"
#include "AudioQueue.h"
#include "AudioTypes.h"
#include "CFServices.h"
#include "PlatformStatus.h"
