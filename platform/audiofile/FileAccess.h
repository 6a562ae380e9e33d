// Opening and creating the files behind audio file objects: paths from
// URLs, the checks that keep us off directories, FIFOs and devices, and
// errno as a status.
#pragma once

#include <string>
#include <sys/types.h>

#include "AudioFile.h"

// The URL's path; kPlatformParamErr for a null URL or one without a path.
OSStatus PathFromURL(CFURLRef url, std::string* outPath);

// Opens an existing regular file for reading without ever blocking (a FIFO
// or device is refused at once with kPlatformNotRegularFile).
OSStatus OpenRegularFileForReading(const std::string& path, int* outFd);

// Creates path as an empty regular file opened for reading and writing.
// With replace an existing regular file is truncated; without it an
// existing file is kPlatformFileExists. Anything else than a regular file
// is never touched: kPlatformNotRegularFile. A file that cannot hold one
// byte is removed again: kPlatformDiskFull.
OSStatus CreateRegularFile(const std::string& path, bool replace, int* outFd);

// The status for a failed system call's errno.
OSStatus StatusFromErrno(int error);

// Reads up to size bytes at offset, fewer only at the end of the file; -1
// with errno set on failure.
ssize_t ReadUpToAt(int fd, void* data, size_t size, SInt64 offset);

// Writes all of data at offset; a status on failure. written (may be null)
// gets the bytes that reached the file, also when a failure cut it short.
OSStatus WriteAllAt(int fd, const void* data, size_t size, off_t offset, size_t* written = nullptr);
