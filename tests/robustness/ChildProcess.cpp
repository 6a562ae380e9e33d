/*
 * Turns a test's ChildOptions into ProcessOptions, runs the child through RunProcess and returns
 * its result with the step times repeated as action times.
 */
#include "ChildProcess.h"

bool BuiltWithAddressSanitizer()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    // Asked in a nested #if because a compiler without __has_feature could not parse the call,
    // even behind a defined() test on the same line.
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

// 2ull << 30 is 2147483648 bytes, which would overflow a 32-bit int without the ull.
unsigned long long ChildAddressSpaceLimit() { return BuiltWithAddressSanitizer() ? 0 : 2ull << 30; }

ChildResult RunChild(const std::vector<std::string>& argv, const ChildOptions& options)
{
    ProcessOptions process;
    process.environment = options.environment;
    process.workingDirectory = options.workingDirectory;
    process.addressSpaceLimit = options.addressSpaceLimit;
    process.fileSizeLimit = options.fileSizeLimit;
    process.ignoreFileSizeSignal = options.ignoreFileSizeSignal;
    process.timeoutSeconds = options.timeoutSeconds;
    // Standard input stays open and silent, as a terminal nobody types on.
    process.keepInputOpen = true;
    for (const ChildAction& action : options.actions) {
        ProcessStep step;
        step.afterOutput = action.afterOutput;
        step.atSeconds = action.delay;
        // A signal other than 0 wins: run is still copied into the step, but the step is marked
        // SendSignal.
        step.kind = action.signal != 0 ? ProcessStep::SendSignal : ProcessStep::Call;
        step.signal = action.signal;
        step.call = action.run;
        process.steps.push_back(step);
    }
    ChildResult result;
    // RunProcess returns the base type, so this fills the base part of result. The steps were
    // added in the order of the actions, so stepTimes matches them index by index.
    static_cast<ProcessResult&>(result) = RunProcess(argv, process);
    result.actionTimes = result.stepTimes;
    return result;
}
