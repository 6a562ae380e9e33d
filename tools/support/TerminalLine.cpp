#include "TerminalLine.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <sys/ioctl.h>
#include <unistd.h>

// Timed, so that a process ending from another thread is not held up for
// good by a write that blocks (the terminal's output stopped with Ctrl-S).
static std::timed_mutex sLock;
static size_t sShownLength = 0;  // columns of the line on the screen
static std::atomic<bool> sFinished{false};

static void WriteAll(const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = write(STDERR_FILENO, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        done += size_t(written);
    }
}

// One column less than the terminal has, so the line never wraps.
static size_t LineWidth()
{
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1)
        return size.ws_col - 1;
    return 79;
}

bool TerminalLineEnabled()
{
    static const bool enabled = isatty(STDERR_FILENO) == 1;
    return enabled;
}

// Blanks instead of terminal control sequences: a carriage return and
// spaces mean the same on every terminal.
// A job in the background of an interactive shell would draw over what the
// shell and the foreground job write.
static bool InBackground()
{
    const pid_t foreground = tcgetpgrp(STDERR_FILENO);
    return foreground > 0 && foreground != getpgrp();
}

void TerminalLineShow(const std::string& text)
{
    if (!TerminalLineEnabled() || InBackground())
        return;
    const std::string shown = text.substr(0, LineWidth());
    std::lock_guard<std::timed_mutex> hold(sLock);
    if (sFinished)
        return;
    std::string bytes = "\r" + shown;
    if (sShownLength > shown.size())
        bytes.append(sShownLength - shown.size(), ' ');
    WriteAll(bytes);
    sShownLength = std::max(sShownLength, shown.size());
}

static void ClearHeld()
{
    if (sShownLength == 0)
        return;
    WriteAll("\r" + std::string(sShownLength, ' ') + "\r");
    sShownLength = 0;
}

void TerminalLineClear()
{
    if (!TerminalLineEnabled())
        return;
    std::lock_guard<std::timed_mutex> hold(sLock);
    ClearHeld();
}

void TerminalLineFinish()
{
    if (!TerminalLineEnabled())
        return;
    std::unique_lock<std::timed_mutex> hold(sLock, std::chrono::milliseconds(500));
    if (hold.owns_lock())
        ClearHeld();
    sFinished = true;
}

std::string TerminalTimeText(Float64 seconds)
{
    const long whole = seconds > 0 && std::isfinite(seconds) ? long(seconds) : 0;
    char text[32];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}
