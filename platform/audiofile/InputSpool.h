// Standard input, or any descriptor that cannot be read at an offset (a
// pipe), kept as a file that can: its bytes copied into a temporary file
// that has no name, so that nothing is left behind however the process ends.
#pragma once

#include "PlatformStatus.h"

// Copies what fd gives, up to its end, into a new unlinked file in $TMPDIR
// (or /tmp) and returns that file's descriptor. fd is read from where it
// stands and left open.
OSStatus SpoolToUnlinkedFile(int fd, int* outFd);
