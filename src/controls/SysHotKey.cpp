/*
 * Registers system-wide hot keys against a hidden message window made on first need, and reports
 * each press through OnHotKey. Each entry's list index is its registration id, so the index that
 * arrives with WM_HOTKEY names the entry. Entries are registered only while Active. Each one
 * remembers whether the system accepted it, so registering and unregistering can be repeated
 * without leaving strays.
 */
#include "controls/SysHotKey.h"

#include <array>
#include <utility>

#include "platform/ApplicationCore.h"
#include "core/Exception.h"
#include "ui/HotKey.h"
#include "core/StrUtils.h"

namespace {

// Maps each HotKeyKey ordinal to a system virtual-key code, position by position; ordinal 0 maps
// to 0.
constexpr std::array<uint8_t, HotKeyKeyCount> MakeVirtualKeys()
{
    std::array<uint8_t, HotKeyKeyCount> vk{};
    int i = 0;
    vk[i++] = 0;
    for (uint8_t code : {3, 8, 9, 12, 13, 19, 20, 27, 32})
        vk[i++] = code;
    for (uint8_t code = 33; code <= 40; ++code) // page up .. down
        vk[i++] = code;
    for (uint8_t code : {41, 43, 44, 45, 46, 47}) // select, execute, print screen, insert, delete, help
        vk[i++] = code;
    for (uint8_t code = '0'; code <= '9'; ++code)
        vk[i++] = code;
    for (uint8_t code = 'A'; code <= 'Z'; ++code)
        vk[i++] = code;
    for (uint8_t code = 96; code <= 111; ++code) // keypad digits and operators
        vk[i++] = code;
    for (uint8_t code = 112; code <= 135; ++code) // F1 .. F24
        vk[i++] = code;
    vk[i++] = 144;
    vk[i++] = 145;
    return vk;
}

constexpr std::array<uint8_t, HotKeyKeyCount> kVirtualKeys = MakeVirtualKeys();
// Pins the layout: 1 + 9 + 8 + 6 + 10 entries put 'A' at 34, so 'P' is at 49, and the last code is
// at 101.
static_assert(kVirtualKeys[49] == 'P' && kVirtualKeys[101] == 145);

} // namespace

TSysHotKey::TSysHotKey(QWidget *owner) : QWidget(owner)
{
    resize(20, 20);
}

TSysHotKey::~TSysHotKey()
{
    ClearHotKeys();
    DestroyHandle();
}

win::UINT TSysHotKey::ModifiersToSystem(THotKeyModifiers modifiers)
{
    win::UINT bits = 0;
    if (modifiers & hmShift)
        bits |= win::MOD_SHIFT;
    if (modifiers & hmCtrl)
        bits |= win::MOD_CONTROL;
    if (modifiers & hmAlt)
        bits |= win::MOD_ALT;
    if (modifiers & hmWin)
        bits |= win::MOD_WIN;
    return bits;
}

// Ordinals outside the table give 0.
win::UINT TSysHotKey::VirtualKey(HotKeyKey key)
{
    const auto ordinal = static_cast<size_t>(key);
    return ordinal < kVirtualKeys.size() ? kVirtualKeys[ordinal] : 0;
}

void TSysHotKey::SetActive(bool value)
{
    if (value == active_)
        return;
    active_ = value;
    if (value)
        RegisterAll();
    else
        UnregisterAll();
}

void TSysHotKey::Loaded()
{
    if (active_)
        RegisterAll();
}

// The new entry is registered at once only while active; otherwise SetActive or Loaded registers
// it later.
void TSysHotKey::AddHotKey(HotKeyKey key, THotKeyModifiers modifiers)
{
    entries_.push_back({modifiers, key, false});
    if (active_)
        RegisterEntry(Count() - 1);
}

TSysHotKey::HotKeyEntry &TSysHotKey::Entry(int index)
{
    if (index < 0 || index >= Count())
        throw Exception(str::Format("List index out of bounds (%d)", index));
    return entries_[static_cast<size_t>(index)];
}

bool TSysHotKey::Registered(int index) const
{
    return index >= 0 && index < Count() && entries_[static_cast<size_t>(index)].Registered;
}

void TSysHotKey::RegisterEntry(int index)
{
    HotKeyEntry &entry = Entry(index);
    // Registering twice would leave a second, untracked registration behind
    // (or fail and forget the first); a registered entry keeps what it has.
    if (entry.Registered)
        return;
    // The id is the index, which WndProc passes on. A refused registration stays false, and the
    // next RegisterAll tries it again.
    entry.Registered = win::RegisterHotKey(Handle(), index, ModifiersToSystem(entry.Modifiers), VirtualKey(entry.Key));
}

void TSysHotKey::UnregisterEntry(int index)
{
    HotKeyEntry &entry = Entry(index);
    if (!entry.Registered)
        return;
    win::UnregisterHotKey(Handle(), index);
    entry.Registered = false;
}

void TSysHotKey::RegisterAll()
{
    for (int i = 0; i < Count(); ++i)
        RegisterEntry(i);
}

void TSysHotKey::UnregisterAll()
{
    for (int i = 0; i < Count(); ++i)
        UnregisterEntry(i);
}

// Unregistering first keeps registrations from outliving the entries whose ids they carry. When
// inactive, no entry is registered.
void TSysHotKey::ClearHotKeys()
{
    if (active_)
        UnregisterAll();
    entries_.clear();
}

// The message window exists from the first call on; 0 means none yet.
win::HWND TSysHotKey::Handle()
{
    if (handle_ == 0)
        handle_ = win::AllocateHWnd(
            [this](win::UINT msg, win::WPARAM wparam, win::LPARAM lparam) { return WndProc(msg, wparam, lparam); });
    return handle_;
}

void TSysHotKey::DestroyHandle()
{
    if (handle_ == 0)
        return;
    // The registrations belong to the window: they go with it.
    SetActive(false);
    win::DeallocateHWnd(std::exchange(handle_, 0));
}

// Other messages go to the default procedure. The low word of wparam is the id, which is the entry
// index, and it is handed to OnHotKey inside ApplicationCore::Guard.
win::LRESULT TSysHotKey::WndProc(win::UINT msg, win::WPARAM wparam, win::LPARAM lparam)
{
    if (msg != win::WM_HOTKEY)
        return win::DefWindowProc(handle_, msg, wparam, lparam);
    ApplicationCore::Guard(this, [&] {
        if (OnHotKey)
            OnHotKey(this, win::LoWord(wparam));
    });
    return 0;
}
