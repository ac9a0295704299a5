/*
 * Provides global hot keys on X11 by passively grabbing keys on the root window of Qt's X
 * connection and catching the presses in a native event filter. Register turns a virtual-key code
 * into a keycode, grabs it once per Caps Lock and Num Lock combination, and records it in grabs_;
 * Unregister drops the record and releases the grabs. The filter matches root-window presses
 * against grabs_ and posts WM_HOTKEY to the registering window with its id.
 */
#include "ui/X11HotKeys.h"

#include <algorithm>
#include <cstdlib>

#include <QGuiApplication>
#include <QPointer>

#include "platform/ApplicationCore.h"
#include "ui/VirtualKeys.h"

// Xlib's macros (None, Status, Bool) break Qt headers included after them.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

namespace {

// Modifier bits that must not matter for a hot key; the other mask bits are
// mouse buttons.
constexpr uint16_t kModifierBits = 0xFF;

// Maps the program's modifier flags onto X modifier bits: Shift and Control directly, Alt to Mod1
// and the Win flag to Mod4; any other flag is dropped.
uint16_t ToXModifiers(win::UINT modifiers)
{
    uint16_t x = 0;
    if (modifiers & win::MOD_SHIFT)
        x |= XCB_MOD_MASK_SHIFT;
    if (modifiers & win::MOD_CONTROL)
        x |= XCB_MOD_MASK_CONTROL;
    if (modifiers & win::MOD_ALT)
        x |= XCB_MOD_MASK_1;
    if (modifiers & win::MOD_WIN)
        x |= XCB_MOD_MASK_4;
    return x;
}

} // namespace

X11HotKeys *X11HotKeys::Instance()
{
    // QPointer becomes null if the object is deleted, so a later call builds a new backend instead
    // of returning a dangling pointer.
    static QPointer<X11HotKeys> instance;
    if (instance)
        return instance;
    auto *app = qGuiApp;
    if (!app)
        return nullptr;
    auto *x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->display() || !x11->connection())
        return nullptr;
    instance = new X11HotKeys(x11->display(), x11->connection(), app);
    app->installNativeEventFilter(instance);
    return instance;
}

X11HotKeys::X11HotKeys(_XDisplay *display, xcb_connection_t *connection, QObject *parent)
    : QObject(parent), display_(display), connection_(connection)
{
    root_ = static_cast<uint32_t>(DefaultRootWindow(display_));
}

uint16_t X11HotKeys::NumLockMask() const
{
    // Num Lock sits on whichever modifier the keyboard map assigns it.
    uint16_t mask = 0;
    const KeyCode numLock = XKeysymToKeycode(display_, XK_Num_Lock);
    XModifierKeymap *map = XGetModifierMapping(display_);
    if (!map)
        return static_cast<uint16_t>(XCB_MOD_MASK_2);
    // The row index is the bit position (Shift 0, Lock 1, Control 2, Mod1 3 ...), so Num Lock
    // found in row 4 yields 1 << 4, the Mod2 mask; without a Num Lock keycode, Mod2 is assumed.
    for (int mod = 0; mod < 8 && numLock != 0; ++mod)
        for (int k = 0; k < map->max_keypermod; ++k)
            if (map->modifiermap[mod * map->max_keypermod + k] == numLock)
                mask = static_cast<uint16_t>(1u << mod);
    XFreeModifiermap(map);
    return mask ? mask : static_cast<uint16_t>(XCB_MOD_MASK_2);
}

std::vector<uint16_t> X11HotKeys::LockVariants() const
{
    const uint16_t num = NumLockMask();
    // Example: Ctrl+Shift (0x05) with Num Lock on Mod2 (0x10) is grabbed as 0x05, 0x07, 0x15 and
    // 0x17, so the key fires whatever the lock states are.
    return {0, XCB_MOD_MASK_LOCK, num, static_cast<uint16_t>(XCB_MOD_MASK_LOCK | num)};
}

bool X11HotKeys::GrabAll(uint8_t keycode, uint16_t xmods)
{
    std::vector<uint16_t> granted;
    bool ok = true;
    for (uint16_t lock : LockVariants()) {
        const uint16_t mods = xmods | lock;
        // A checked request: the server's refusal (another client holds the
        // combination) comes back here, not through an asynchronous error handler.
        xcb_void_cookie_t cookie =
            xcb_grab_key_checked(connection_, 1, root_, mods, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        if (xcb_generic_error_t *error = xcb_request_check(connection_, cookie)) {
            std::free(error);
            ok = false;
            break;
        }
        granted.push_back(mods);
    }
    // Releases the variants already granted, so a refused combination leaves no partial grab; the
    // flush sends these unchecked requests now.
    if (!ok) {
        for (uint16_t mods : granted)
            xcb_ungrab_key(connection_, keycode, root_, mods);
        xcb_flush(connection_);
    }
    return ok;
}

void X11HotKeys::UngrabAll(uint8_t keycode, uint16_t xmods)
{
    for (uint16_t lock : LockVariants())
        xcb_ungrab_key(connection_, keycode, root_, static_cast<uint16_t>(xmods | lock));
    xcb_flush(connection_);
}

bool X11HotKeys::Register(win::HWND wnd, int id, win::UINT modifiers, win::UINT vk)
{
    const unsigned long keysym = win::VirtualKeyToKeysym(vk);
    if (keysym == 0)
        return false;
    const KeyCode keycode = XKeysymToKeycode(display_, keysym);
    if (keycode == 0)
        return false;
    const uint16_t xmods = ToXModifiers(modifiers);
    // Only one registration is allowed per X key and modifier set, whichever window or id asked
    // for it.
    const bool taken = std::any_of(grabs_.begin(), grabs_.end(),
                                   [&](const Grab &g) { return g.Keycode == keycode && g.XModifiers == xmods; });
    if (taken || !GrabAll(keycode, xmods))
        return false;
    grabs_.push_back({wnd, id, modifiers, vk, keycode, xmods});
    return true;
}

bool X11HotKeys::Unregister(win::HWND wnd, int id)
{
    auto it = std::find_if(grabs_.begin(), grabs_.end(), [&](const Grab &g) { return g.Wnd == wnd && g.Id == id; });
    if (it == grabs_.end())
        return false;
    const Grab grab = *it;
    grabs_.erase(it);
    UngrabAll(grab.Keycode, grab.XModifiers);
    return true;
}

bool X11HotKeys::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    auto *event = static_cast<xcb_generic_event_t *>(message);
    // Masks off the high bit, which marks events sent by another client, so those count as presses
    // too.
    if ((event->response_type & ~0x80) != XCB_KEY_PRESS)
        return false;
    auto *key = reinterpret_cast<xcb_key_press_event_t *>(event);
    if (key->event != root_)
        return false;
    bool handled = false;
    ApplicationCore::Guard(this, [&] {
        const uint16_t locks = XCB_MOD_MASK_LOCK | NumLockMask();
        // Drops the mouse-button bits and the lock bits, so the state compares with the lock-free
        // modifiers stored at registration.
        const uint16_t mods = key->state & kModifierBits & ~locks;
        for (const Grab &g : grabs_) {
            if (g.Keycode == key->detail && g.XModifiers == mods) {
                win::PostMessage(
                    g.Wnd, win::WM_HOTKEY, g.Id,
                    win::MakeLong(static_cast<uint16_t>(g.Modifiers & 0xFFFF), static_cast<uint16_t>(g.Vk)));
                handled = true;
            }
        }
    });
    // Returning true stops Qt from delivering the press any further.
    return handled;
}
