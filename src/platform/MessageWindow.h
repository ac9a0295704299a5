#pragma once

#include <cstdint>
#include <functional>

// Hidden message-only windows: integer handles, each with a window procedure,
// receiving posted numbered messages through Qt's event loop. Handles are never
// reused within a run, so a message posted to a destroyed window is dropped and
// can never reach a window created later.
namespace win {

using HWND = intptr_t; // 0 = no window
using UINT = uint32_t;
using WPARAM = intptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

using WindowProc = std::function<LRESULT(UINT msg, WPARAM wparam, LPARAM lparam)>;

// Creates a message window whose messages go to proc. Must run on the GUI thread.
HWND AllocateHWnd(WindowProc proc);
// Destroys the window; messages still queued for it are dropped.
void DeallocateHWnd(HWND wnd);
bool IsWindow(HWND wnd);

// Queues a message; false when the window does not exist. Safe from any thread.
// Messages to all windows are delivered in posting order.
bool PostMessage(HWND wnd, UINT msg, WPARAM wparam, LPARAM lparam);
// Calls the window procedure at once (GUI thread only); 0 when the window does not exist.
LRESULT SendMessage(HWND wnd, UINT msg, WPARAM wparam, LPARAM lparam);
// The default procedure result for messages a window does not handle.
LRESULT DefWindowProc(HWND wnd, UINT msg, WPARAM wparam, LPARAM lparam);

// Messages posted and not yet handled (to live or dead windows), and the
// number handled so far: the blocking wait uses them to tell whether a pass
// of the event loop got to a message or the message is still queued.
int64_t PendingMessageCount();
uint64_t HandledMessageCount();

// Low and high 16 bits of a message parameter.
inline uint16_t LoWord(intptr_t v)
{
    return static_cast<uint16_t>(static_cast<uintptr_t>(v) & 0xFFFF);
}
inline uint16_t HiWord(intptr_t v)
{
    return static_cast<uint16_t>((static_cast<uintptr_t>(v) >> 16) & 0xFFFF);
}
inline LPARAM MakeLong(uint16_t lo, uint16_t hi)
{
    return static_cast<LPARAM>(lo | (static_cast<uint32_t>(hi) << 16));
}

} // namespace win
