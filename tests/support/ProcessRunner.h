// Runs a program without a shell and collects what it wrote and how it
// ended, with a timeout, optionally writing to its standard input, sending
// it signals or running a function at given moments, and with resource
// limits in the child.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct ProcessStep {
    enum Kind { WriteInput, CloseInput, SendSignal, Call };
    Kind kind = CloseInput;
    // Seconds after the start, or after standard output first contained
    // afterOutput when that is not empty.
    double atSeconds = 0;
    std::string afterOutput;
    std::string text;            // WriteInput
    int signal = 0;              // SendSignal
    std::function<void()> call;  // Call: runs on the thread that waits for the program
};

struct ProcessOptions {
    std::string workingDirectory;                                  // empty: the test's own
    std::vector<std::pair<std::string, std::string>> environment;  // set or replaced
    std::vector<std::string> unsetEnvironment;
    // Standard input is a pipe, closed at once unless steps write to it or
    // close it, or keepInputOpen is set.
    std::vector<ProcessStep> steps;
    bool keepInputOpen = false;
    // When it becomes nonzero, that signal is sent, once.
    const std::atomic<int>* signalWhenSet = nullptr;
    unsigned long long addressSpaceLimit = 0;  // RLIMIT_AS in bytes; 0: none
    unsigned long long fileSizeLimit = 0;      // RLIMIT_FSIZE in bytes; 0: none
    bool ignoreFileSizeSignal = false;         // SIGXFSZ ignored, so writes fail with EFBIG
    double timeoutSeconds = 30;
};

struct ProcessResult {
    bool started = false;
    bool timedOut = false;
    bool exited = false;  // ended by exit, with exitStatus
    int exitStatus = -1;
    int termSignal = 0;  // ended by this signal
    double seconds = 0;  // from start to end
    std::string out;
    std::string err;
    // For each step, seconds from the start to when it was taken; -1 when
    // the program ended first.
    std::vector<double> stepTimes;
};

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = ProcessOptions());

// Runs command through /bin/sh -c, standard input closed.
ProcessResult RunShell(const std::string& command, double timeoutSeconds = 120);
