#pragma once

#include <cstdint>
#include <vector>

#include <QAbstractNativeEventFilter>
#include <QObject>

#include "ui/HotKey.h"

struct _XDisplay;
struct xcb_connection_t;

// Hot keys on X11: passive key grabs on the root window through Qt's own X
// connection, one per lock-key combination (Caps Lock, Num Lock), and a native
// event filter that turns the grabbed key presses into WM_HOTKEY messages.
class X11HotKeys : public QObject, public QAbstractNativeEventFilter, public win::HotKeyBackend {
public:
    // The backend of the running application; null when Qt does not run on X11.
    static X11HotKeys *Instance();

    bool Register(win::HWND wnd, int id, win::UINT modifiers, win::UINT vk) override;
    bool Unregister(win::HWND wnd, int id) override;
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    X11HotKeys(_XDisplay *display, xcb_connection_t *connection, QObject *parent);

    struct Grab {
        win::HWND Wnd;
        int Id;
        win::UINT Modifiers;
        win::UINT Vk;
        uint8_t Keycode;
        uint16_t XModifiers;
    };

    std::vector<uint16_t> LockVariants() const;
    bool GrabAll(uint8_t keycode, uint16_t xmods);
    void UngrabAll(uint8_t keycode, uint16_t xmods);
    uint16_t NumLockMask() const;

    _XDisplay *display_;
    xcb_connection_t *connection_;
    uint32_t root_;
    std::vector<Grab> grabs_;
};
