// Puts a fuzzer input where the readers expect a file, and a reproducible
// stream of choices derived from the input's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A new anonymous in-memory file holding data, positioned at 0; -1 on
// failure (the harness aborts then: a broken harness finds nothing).
int MemoryFileWith(const uint8_t* data, size_t size);

// A regular file in $TMPDIR (or /tmp) made once per process, removed at
// exit, and overwritten with each input.
class ScratchFile {
public:
    ScratchFile();
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    void Write(const uint8_t* data, size_t size);
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Deterministic per input, so every crash reproduces from its input alone.
class Choices {
public:
    Choices(const uint8_t* data, size_t size);
    uint64_t Next();
    // A value in [0, bound), bound > 0.
    uint64_t Below(uint64_t bound) { return Next() % bound; }

private:
    uint64_t state_;
};

// Prints the message and aborts: libFuzzer reports it as a crash with the
// stack and keeps the input.
[[noreturn]] void FuzzFail(const char* format, ...) __attribute__((format(printf, 1, 2)));
