// ALSA's PCMs as a device back-end, through libasound; devices are PCM
// names (default, hw:1,0, plughw:CARD=USB,DEV=0).
#pragma once

#include "device/DeviceBackend.h"

DeviceBackend& AlsaBackend();
