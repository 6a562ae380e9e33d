#include "OwnSoundServer.h"

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

#include "ProcessRunner.h"

namespace {

bool RunScript(const std::string& command, const std::string& directory)
{
    ProcessOptions options;
    options.timeoutSeconds = 30;
    const ProcessResult run = RunProcess({SOUND_SERVER_SCRIPT, command, directory}, options);
    return run.exited && run.exitStatus == 0;
}

}  // namespace

OwnSoundServer::OwnSoundServer()
{
    // Short, for the socket path's limit.
    std::string pattern = "/tmp/own-sound.XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    mDirectory = pattern;
    mStarted = RunScript("start", mDirectory);
}

OwnSoundServer::~OwnSoundServer()
{
    RunScript("stop", mDirectory);
    rmdir(mDirectory.c_str());
}

std::pair<std::string, std::string> OwnSoundServer::environment() const
{
    return {"PULSE_SERVER", "unix:" + mDirectory + "/native"};
}

bool OwnSoundServer::Send(int signal)
{
    const pid_t pid = pid_t(std::atol(ReadWholeFile(mDirectory + "/pid").c_str()));
    if (pid <= 0 || ReadWholeFile("/proc/" + std::to_string(pid) + "/comm") != "pulseaudio\n")
        return false;
    return kill(pid, signal) == 0;
}

bool OwnSoundServer::Kill() { return Send(SIGKILL); }
