// Runs a program without a shell and collects what it wrote and how it
// ended, with a timeout, optionally writing to its standard input or sending
// it signals at given moments.
#pragma once

#include <atomic>
#include <string>
#include <utility>
#include <vector>

struct ProcessStep {
    enum Kind { WriteInput, CloseInput, SendSignal };
    Kind kind = CloseInput;
    // Seconds after the start, or after standard output first contained
    // afterOutput when that is not empty.
    double atSeconds = 0;
    std::string afterOutput;
    std::string text;  // WriteInput
    int signal = 0;    // SendSignal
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
};

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = ProcessOptions());

// A fresh empty directory under the system's temporary directory, removed
// with everything in it when the object goes.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::string& path() const { return mPath; }
    std::string file(const std::string& name) const { return mPath + "/" + name; }
    std::vector<std::string> entries() const;

private:
    std::string mPath;
};

std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& bytes);
