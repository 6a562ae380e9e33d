/*
 * Runs a private sound server by way of an external script that gets the command and a temporary
 * directory. Later calls reach the server through names in that directory: clients by its socket,
 * signals by its pid file.
 */
#include "OwnSoundServer.h"

#include <csignal>
#include <cstdlib>
#include <unistd.h>

#include "ProcessRunner.h"
#include "WholeFile.h"

namespace {

bool RunScript(const std::string& command, const std::string& directory)
{
    ProcessOptions options;
    options.timeoutSeconds = 30;
    const ProcessResult run = RunProcess({SOUND_SERVER_SCRIPT, command, directory}, options);
    return run.exited && run.exitStatus == 0;
}

}  // namespace

OwnSoundServer::OwnSoundServer() { mStarted = RunScript("start", mDirectory.path()); }

OwnSoundServer::~OwnSoundServer() { RunScript("stop", mDirectory.path()); }

std::pair<std::string, std::string> OwnSoundServer::environment() const
{
    return {"PULSE_SERVER", "unix:" + mDirectory.file("native")};
}

bool OwnSoundServer::Send(int signal)
{
    const pid_t pid = pid_t(std::atol(ReadWholeFile(mDirectory.file("pid")).c_str()));
    // Text that is no number gives 0 from atol, and kill with 0 or a negative pid could signal a
    // whole group of processes. The comm check refuses a number that now belongs to another
    // program.
    if (pid <= 0 || ReadWholeFile("/proc/" + std::to_string(pid) + "/comm") != "pulseaudio\n")
        return false;
    return kill(pid, signal) == 0;
}

bool OwnSoundServer::Kill() { return Send(SIGKILL); }
