// The process's one connection to the sound server. Every call into the
// server's client library runs on the library's own event thread or while
// holding SoundServerLock; the server's callbacks run on that thread with
// the lock held, so they must never block on work of other threads.
#pragma once

#include <functional>

#include "AudioTypes.h"
#include "PlatformStatus.h"

// How long a request to the server may take before it counts as gone.
constexpr double kSoundServerTimeoutSeconds = 2.0;

// Holds the event thread off while the holder touches server objects. May
// be taken again by a thread that holds it, and is a no-op on the event
// thread itself (which already holds it while it runs callbacks).
class SoundServerLock {
public:
    SoundServerLock();
    ~SoundServerLock();
    SoundServerLock(const SoundServerLock&) = delete;
    SoundServerLock& operator=(const SoundServerLock&) = delete;

private:
    bool mLocked;
};

// Connects on first use, or again after a lost connection; never starts a
// server. kPlatformNoSoundServer when none answers within the timeout.
// Call with the lock held, from any thread but the event thread.
OSStatus SoundServerConnect();
// After a failed SoundServerConnect: true when the server took the
// connection but has not answered (frozen), false when there is none.
// Lock held.
bool SoundServerPending();

// With the lock held, waits (the lock released meanwhile) until done()
// holds or the seconds pass; false on timeout. The callbacks that change
// what done() reads must call SoundServerSignal. Not on the event thread.
bool SoundServerWait(const std::function<bool()>& done, double seconds = kSoundServerTimeoutSeconds);
void SoundServerSignal();
