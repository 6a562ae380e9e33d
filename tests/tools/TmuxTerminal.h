// A terminal of a test's own, emulated by tmux: the screen as a person sees
// it, and keys as a person types them.
#pragma once

#include <functional>
#include <string>
#include <vector>

class TmuxTerminal {
public:
    // The tmux server's socket and configuration go into directory.
    explicit TmuxTerminal(const std::string& directory);
    ~TmuxTerminal();  // ends the server and what runs in it
    TmuxTerminal(const TmuxTerminal&) = delete;
    TmuxTerminal& operator=(const TmuxTerminal&) = delete;

    // Runs command (program and arguments, no shell) on a screen of 200 by
    // 30 characters.
    bool Start(const std::vector<std::string>& command);

    // The lines of the screen, with blanks at their ends and empty lines at
    // its end left out.
    std::string Screen() const;

    // Keys by tmux's names ("Enter", "C-c") or literal text.
    bool SendKeys(const std::string& keys) const;

    // Until ready(Screen()) holds; false when it does not within a minute.
    bool WaitForScreen(const std::function<bool(const std::string&)>& ready) const;

private:
    std::vector<std::string> Command(const std::vector<std::string>& arguments) const;

    std::string mSocket;
    std::string mConfiguration;
    bool mStarted = false;
};
