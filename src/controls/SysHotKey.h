#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <QWidget>

#include "platform/MessageWindow.h"

// The keys a hot key can use, in the order of their stored ordinals (0-101).
enum class HotKeyKey : uint8_t {
    None,
    Cancel,
    Back,
    Tab,
    Clear,
    Return,
    Pause,
    Capital,
    Escape,
    Space,
    Prior,
    Next,
    End,
    Home,
    Left,
    Up,
    Right,
    Down,
    Select,
    Execute,
    Snapshot,
    Insert,
    Delete,
    Help,
    D0,
    D1,
    D2,
    D3,
    D4,
    D5,
    D6,
    D7,
    D8,
    D9,
    A,
    B,
    C,
    D,
    E,
    F,
    G,
    H,
    I,
    J,
    K,
    L,
    M,
    N,
    O,
    P,
    Q,
    R,
    S,
    T,
    U,
    V,
    W,
    X,
    Y,
    Z,
    Numpad0,
    Numpad1,
    Numpad2,
    Numpad3,
    Numpad4,
    Numpad5,
    Numpad6,
    Numpad7,
    Numpad8,
    Numpad9,
    Multiply,
    Add,
    Separator,
    Subtract,
    Decimal,
    Divide,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    F13,
    F14,
    F15,
    F16,
    F17,
    F18,
    F19,
    F20,
    F21,
    F22,
    F23,
    F24,
    NumLock,
    Scroll,
};
constexpr int HotKeyKeyCount = 102;

// The modifier flags of an entry, one bit each.
using THotKeyModifiers = uint8_t;
constexpr THotKeyModifiers hmShift = 1;
constexpr THotKeyModifiers hmCtrl = 2;
constexpr THotKeyModifiers hmAlt = 4;
constexpr THotKeyModifiers hmWin = 8;

// A control that registers system-wide key combinations with the desktop and
// raises OnHotKey when one is pressed, whichever program has the focus. The
// registrations are bound to the control's own message window; an entry's
// identifier is its position in the list. It draws nothing.
class TSysHotKey : public QWidget {
public:
    using THotKeyEvent = std::function<void(QObject *Sender, int Index)>;

    explicit TSysHotKey(QWidget *owner = nullptr);
    ~TSysHotKey() override;

    // Raised for a pressed combination with the entry's position.
    THotKeyEvent OnHotKey;

    bool Active() const { return active_; }
    void SetActive(bool value);
    // After the properties are set up: registers everything when Active.
    void Loaded();

    // Appends an entry; registered at once when Active.
    void AddHotKey(HotKeyKey key, THotKeyModifiers modifiers);
    void RegisterEntry(int index);
    void UnregisterEntry(int index);
    void RegisterAll();
    void UnregisterAll();
    void ClearHotKeys();

    int Count() const { return static_cast<int>(entries_.size()); }
    // Whether the desktop accepted the entry's registration.
    bool Registered(int index) const;

    // The control's message window, created on first use. Destroying it
    // leaves the control inactive until Active is set again.
    win::HWND Handle();
    bool HandleAllocated() const { return handle_ != 0; }
    void DestroyHandle();

    // The desktop's modifier bits (MOD_SHIFT 4, MOD_CONTROL 2, MOD_ALT 1, MOD_WIN 8).
    static win::UINT ModifiersToSystem(THotKeyModifiers modifiers);
    // The virtual-key code of a key (0 for None or an out-of-range ordinal).
    static win::UINT VirtualKey(HotKeyKey key);

private:
    struct HotKeyEntry {
        THotKeyModifiers Modifiers = 0;
        HotKeyKey Key = HotKeyKey::None;
        bool Registered = false;
    };

    win::LRESULT WndProc(win::UINT msg, win::WPARAM wparam, win::LPARAM lparam);
    HotKeyEntry &Entry(int index);

    std::vector<HotKeyEntry> entries_;
    bool active_ = false;
    win::HWND handle_ = 0;
};
