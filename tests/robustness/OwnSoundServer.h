// A sound server of a test's own (a second private one), which the test
// may kill without touching the one other tests share.
#pragma once

#include <string>
#include <utility>

#include "TemporaryDirectory.h"

class OwnSoundServer {
public:
    OwnSoundServer();   // starts it; started() tells whether that worked
    ~OwnSoundServer();  // stops it
    OwnSoundServer(const OwnSoundServer&) = delete;
    OwnSoundServer& operator=(const OwnSoundServer&) = delete;

    bool started() const { return mStarted; }
    const std::string& directory() const { return mDirectory.path(); }
    // PULSE_SERVER and its value, for a child.
    std::pair<std::string, std::string> environment() const;
    // Sends the server a signal: SIGKILL ends it at once, as a crash would;
    // SIGSTOP freezes it until SIGCONT.
    bool Send(int signal);
    bool Kill();

private:
    // Short, for the socket path's limit.
    TemporaryDirectory mDirectory{"own-sound", "/tmp"};
    bool mStarted = false;
};
