#pragma once

#include <functional>
#include <string>

// The alert sound: a file played through libcanberra on a worker thread, so
// the caller never waits for the sound server.
namespace win {

constexpr unsigned SND_SYNC = 0x0000;
constexpr unsigned SND_ASYNC = 0x0001;
constexpr unsigned SND_NODEFAULT = 0x0002;

// Plays path; a new sound stops the one still playing. A path that names no
// playable file plays the theme's default alert sound unless SND_NODEFAULT is
// given. With SND_ASYNC the call returns at once; without it, the call waits
// until the request has been handed to the sound server. Without a sound server
// nothing is heard and nothing fails. Returns true when the request was taken.
bool sndPlaySound(const std::string &path, unsigned flags);

// Replaces the player (tests observe the calls); an empty one restores libcanberra.
using SoundPlayer = std::function<bool(const std::string &path, unsigned flags)>;
void SetSoundPlayer(SoundPlayer player);

// What the libcanberra worker did last, for diagnostics and tests.
struct SoundStatus {
    int Requests = 0;           // requests the worker has finished with
    int LastResult = 0;         // libcanberra result of the last play (0 = CA_SUCCESS)
    bool PlayedDefault = false; // the last request fell back to the default alert
    bool ContextOpen = false;   // a sound server (or device) was reachable
};
SoundStatus GetSoundStatus();
// Waits up to timeoutMs until no request is pending; true when idle.
bool WaitSoundIdle(int timeoutMs);

} // namespace win
