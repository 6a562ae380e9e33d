/*
 * Matches one command line argument at a time against the device options, and prints the audio
 * devices as a table. The parser writes *name only when it returns Device, so a default set by the
 * caller survives the other results.
 */
#include "DeviceOption.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "AudioHardware.h"

DeviceOption ReadDeviceOption(int argc, const char* argv[], int* index, const char** name)
{
    const char* arg = argv[*index];
    if (std::strcmp(arg, "--list-devices") == 0)
        return DeviceOption::List;
    // The prefix is nine characters long, so "--device=USB" gives "USB" and a bare "--device="
    // gives an empty name.
    if (std::strncmp(arg, "--device=", 9) == 0) {
        *name = arg + 9;
        return DeviceOption::Device;
    }
    if (std::strcmp(arg, "--device") != 0)
        return DeviceOption::None;
    // With argc 3 and *index 2 no argument follows, and *index stays where it was.
    if (*index + 1 == argc)
        return DeviceOption::MissingName;
    *name = argv[++*index];
    return DeviceOption::Device;
}

void PrintDeviceList(bool input)
{
    std::vector<AudioHardwareDeviceInfo> devices;
    AudioHardwareCopyDeviceList(input, &devices);
    for (const AudioHardwareDeviceInfo& device : devices) {
        std::printf("%s\t%s\t", device.name.c_str(), device.description.c_str());
        // Zero stands for an unknown count or rate; the "?" keeps the columns in place.
        if (device.channels != 0)
            std::printf("%u ch\t", unsigned(device.channels));
        else
            std::printf("? ch\t");
        if (device.sampleRate != 0)
            std::printf("%.0f Hz", device.sampleRate);
        else
            std::printf("? Hz");
        std::printf(device.isDefault ? "\tdefault\n" : "\n");
    }
}
