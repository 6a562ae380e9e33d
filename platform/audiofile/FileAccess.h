// Opening and creating the files behind audio file objects: paths from
// URLs, the checks that keep us off directories, FIFOs and devices, the
// descriptors that take bytes only in order (pipes), and errno as a status.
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

// True when fd takes bytes only in order, so that a writer cannot go back
// to finish a header: a pipe, socket or device, or a regular file opened
// for appending, not at its start (whose earlier bytes are not ours) or
// for writing only (some types read back what they wrote).
bool TakesBytesOnlyInOrder(int fd);

// A descriptor of our own for writing what fd leads to, -1 with errno set
// on failure. A regular file at its start opened for writing only is
// opened again for reading and writing where its permissions allow, so
// that it need not take the streaming form; it is emptied either way.
int DuplicateForWriting(int fd);

// Writes all of data to such a descriptor. offset is where the bytes
// belong in the file; it must be *streamed, the end of what went before,
// else kPlatformNeedsSeeking and nothing is written. *streamed and
// written (may be null) grow by the bytes that went out.
OSStatus WriteAllInOrder(int fd, const void* data, size_t size, UInt64 offset, UInt64* streamed,
                         size_t* written = nullptr);

// The status for a failed system call's errno.
OSStatus StatusFromErrno(int error);

// Reads up to size bytes at offset, fewer only at the end of the file; -1
// with errno set on failure.
ssize_t ReadUpToAt(int fd, void* data, size_t size, SInt64 offset);

// Writes all of data at offset; a status on failure. written (may be null)
// gets the bytes that reached the file, also when a failure cut it short.
OSStatus WriteAllAt(int fd, const void* data, size_t size, off_t offset, size_t* written = nullptr);
