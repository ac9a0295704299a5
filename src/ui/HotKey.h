#pragma once

#include <cstdint>

#include "platform/MessageWindow.h"

// System-wide hot keys bound to message windows: a pressed combination posts
// WM_HOTKEY (identifier in wparam, modifiers | key << 16 in lparam) to the
// window that registered it.
namespace win {

constexpr UINT WM_HOTKEY = 786;

constexpr UINT MOD_ALT = 0x0001;
constexpr UINT MOD_CONTROL = 0x0002;
constexpr UINT MOD_SHIFT = 0x0004;
constexpr UINT MOD_WIN = 0x0008;
constexpr UINT MOD_NOREPEAT = 0x4000;

// False when the window does not exist, the key is unknown, the combination is
// taken (by this or any other client) or the desktop offers no system-wide keys.
bool RegisterHotKey(HWND wnd, int id, UINT modifiers, UINT vk);
// False when no such registration exists.
bool UnregisterHotKey(HWND wnd, int id);

// Where registrations go. The default is the X11 backend; tests may install
// their own to observe calls. Not owned.
class HotKeyBackend {
public:
    virtual ~HotKeyBackend() = default;
    virtual bool Register(HWND wnd, int id, UINT modifiers, UINT vk) = 0;
    virtual bool Unregister(HWND wnd, int id) = 0;
};
// Null restores the default backend.
void SetHotKeyBackend(HotKeyBackend *backend);

} // namespace win
