/*
 * Forwards hot key registration to a backend: the installed one if any, otherwise the X11
 * singleton.
 */
#include "ui/HotKey.h"

#include "ui/X11HotKeys.h"

namespace win {
namespace {

// Returns a reference to a static pointer, so SetHotKeyBackend can change it and Backend can read
// it.
HotKeyBackend *&Installed()
{
    static HotKeyBackend *backend = nullptr;
    return backend;
}

HotKeyBackend *Backend()
{
    return Installed() ? Installed() : X11HotKeys::Instance();
}

} // namespace

bool RegisterHotKey(HWND wnd, int id, UINT modifiers, UINT vk)
{
    if (!IsWindow(wnd))
        return false;
    HotKeyBackend *backend = Backend();
    // MOD_NOREPEAT is cleared before the call, so backends never see it.
    return backend && backend->Register(wnd, id, modifiers & ~MOD_NOREPEAT, vk);
}

bool UnregisterHotKey(HWND wnd, int id)
{
    HotKeyBackend *backend = Backend();
    return backend && backend->Unregister(wnd, id);
}

void SetHotKeyBackend(HotKeyBackend *backend)
{
    Installed() = backend;
}

} // namespace win
