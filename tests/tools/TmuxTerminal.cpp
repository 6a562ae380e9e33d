/*
 * Runs a program in a detached tmux session and drives it through separate tmux commands, each a
 * process of its own. They reach the same server because Command puts the same socket in front of
 * each one's arguments. Start comes first; Screen, SendKeys and WaitForScreen then work on that
 * session, and the destructor ends the server only if Start succeeded.
 */
#include "TmuxTerminal.h"

#include <chrono>
#include <thread>

#include "AudioFixtures.h"
#include "ProcessRunner.h"
#include "WholeFile.h"

TmuxTerminal::TmuxTerminal(const std::string& directory)
    : mSocket(directory + "/tmux.socket"),
      mConfiguration(directory + "/tmux.conf")
{
    // Without tmux's status line the program gets all 30 rows, and Screen holds only its output.
    WriteWholeFile(mConfiguration, "set -g status off\n");
}

TmuxTerminal::~TmuxTerminal()
{
    if (mStarted)
        RunProcess(Command({"kill-server"}));
}

std::vector<std::string> TmuxTerminal::Command(const std::vector<std::string>& arguments) const
{
    std::vector<std::string> argv{FindProgram("tmux"), "-S", mSocket, "-f", mConfiguration};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

bool TmuxTerminal::Start(const std::vector<std::string>& command)
{
    std::vector<std::string> arguments{"new-session", "-d", "-x", "200", "-y", "30"};
    arguments.insert(arguments.end(), command.begin(), command.end());
    const ProcessResult run = RunProcess(Command(arguments));
    mStarted = run.exited && run.exitStatus == 0;
    return mStarted;
}

std::string TmuxTerminal::Screen() const
{
    const ProcessResult run = RunProcess(Command({"capture-pane", "-p"}));
    std::string screen;
    size_t start = 0;
    while (start < run.out.size()) {
        size_t end = run.out.find('\n', start);
        if (end == std::string::npos)
            end = run.out.size();
        std::string line = run.out.substr(start, end - start);
        // On a blank line the search gives npos, and npos + 1 wraps to 0, so the whole line is
        // erased.
        line.erase(line.find_last_not_of(' ') + 1);
        screen += line + "\n";
        start = end + 1;
    }
    // Drops empty last lines but keeps one line end: "a\n\n\n" becomes "a\n". A blank screen is
    // left as "\n", which the next step empties.
    while (screen.size() >= 2 && screen.compare(screen.size() - 2, 2, "\n\n") == 0)
        screen.pop_back();
    if (screen == "\n")
        screen.clear();
    return screen;
}

bool TmuxTerminal::SendKeys(const std::string& keys) const
{
    const ProcessResult run = RunProcess(Command({"send-keys", keys}));
    return run.exited && run.exitStatus == 0;
}

bool TmuxTerminal::WaitForScreen(const std::function<bool(const std::string&)>& ready) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready(Screen()))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}
