// The device options both tools take: --device NAME (or --device=NAME) and
// --list-devices.
#pragma once

enum class DeviceOption {
    None,        // the argument is no device option
    Device,      // *name is the device asked for
    List,        // list the devices
    MissingName  // --device was the last argument
};

// Reads the argument at argv[*index]; for --device NAME also takes the
// next argument, moving *index on to it.
DeviceOption ReadDeviceOption(int argc, const char* argv[], int* index, const char** name);

// One line per input (or output) device on standard output: the name to
// pass, its description, channels and rate, tab-separated, and "default"
// after the one used without --device.
void PrintDeviceList(bool input);
