// Running the tools for the robustness tests, and what their output must be.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ProcessRunner.h"

// The address-space limit for a child: 2 GiB, or none under AddressSanitizer.
unsigned long long ChildAddressSpaceLimit();

// wrenby on path, with the child's address space limited, within timeout;
// standard input stays open and silent, as a terminal nobody types on.
ProcessResult RunPlayer(const std::string& path, const ProcessOptions& options = ProcessOptions(),
                        double timeoutSeconds = 15);

// Ostrell with arguments; the address space and input as for the player.
ProcessResult RunRecorder(const std::vector<std::string>& arguments, ProcessOptions options = ProcessOptions());

// The player's promise for any path: standard output "Playing file: <path>"
// followed by the format and buffer lines of a complete run with nothing on
// standard error and exit status 0, or by a prefix of them and one error
// line on standard error and exit status 1.
testing::AssertionResult PlayerEndedCleanly(const ProcessResult& run, const std::string& path);

// As above, and the file played to its end: all three lines, no error.
testing::AssertionResult PlayerPlayedWholeFile(const ProcessResult& run, const std::string& path);

// text is exactly one line "Error: <operation...> (<status>)".
bool IsOneErrorLine(const std::string& text, const std::string& operation = "");

// Runs every job, at most threads at a time.
void RunInParallel(size_t jobs, size_t threads, const std::function<void(size_t)>& job);
