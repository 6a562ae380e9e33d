// RunProcess as the robustness tests use it: standard input open and
// silent, resource limits in the child, and actions at moments measured
// from a line of its output.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ProcessRunner.h"

// Once standard output contains afterOutput (at once when it is empty),
// plus delay seconds: sends signal to the child when it is not 0, else runs
// run on the thread that waits for the child.
struct ChildAction {
    std::string afterOutput;
    double delay = 0;
    int signal = 0;
    std::function<void()> run;
};

struct ChildOptions {
    std::vector<std::pair<std::string, std::string>> environment;  // set or replaced
    std::string workingDirectory;                                  // empty: the test's own
    unsigned long long addressSpaceLimit = 0;                      // RLIMIT_AS in bytes; 0: none
    unsigned long long fileSizeLimit = 0;                          // RLIMIT_FSIZE in bytes; 0: none
    bool ignoreFileSizeSignal = false;                             // SIGXFSZ ignored, so writes fail with EFBIG
    std::vector<struct ChildAction> actions;
    double timeoutSeconds = 30;  // then SIGKILL, and timedOut is set
};

struct ChildResult : ProcessResult {
    // For each action, seconds from the start to when it was taken; -1 when
    // the child ended first.
    std::vector<double> actionTimes;
};

ChildResult RunChild(const std::vector<std::string>& argv, const ChildOptions& options = ChildOptions());

// True when this program and the tools were built with AddressSanitizer,
// which needs more address space than any sensible limit allows.
bool BuiltWithAddressSanitizer();

// The address-space limit for a child: 2 GiB, or none under AddressSanitizer.
unsigned long long ChildAddressSpaceLimit();
