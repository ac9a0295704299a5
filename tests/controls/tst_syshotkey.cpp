/*
 * Tests TSysHotKey against RecordingBackend, which init installs through win::SetHotKeyBackend for
 * every test, so each Register and Unregister call the control makes is logged in order with its
 * window, identifier, modifier bits and key code. The tests drive SetActive, AddHotKey, Loaded,
 * ClearHotKeys and DestroyHandle, then compare the logged calls. Keys reach the backend only while
 * the control is active, identifiers are the entry indexes, and entries the backend refused are
 * skipped when unregistering. Messages posted to Handle() check how WM_HOTKEY reaches OnHotKey.
 */
#include <tuple>
#include <vector>

#include <QSet>
#include <QTest>

#include "ui/HotKey.h"
#include "controls/SysHotKey.h"
#include "ui/VirtualKeys.h"

namespace {

// Stands in for the desktop: records every call and refuses what it is told to.
class RecordingBackend : public win::HotKeyBackend {
public:
    // One logged call; Unregister entries carry 0 for Modifiers and Vk so that whole calls can be
    // compared with ==.
    struct Call {
        bool Register;
        win::HWND Wnd;
        int Id;
        win::UINT Modifiers;
        win::UINT Vk;
        bool operator==(const Call &) const = default;
    };

    // The call is logged before the answer is decided, so refused registrations still appear in
    // calls; it fails only for key codes listed in refuse.
    bool Register(win::HWND wnd, int id, win::UINT modifiers, win::UINT vk) override
    {
        calls.push_back({true, wnd, id, modifiers, vk});
        return !refuse.contains(vk);
    }
    // Always succeeds, so the tests see only which identifiers the control chooses to unregister.
    bool Unregister(win::HWND wnd, int id) override
    {
        calls.push_back({false, wnd, id, 0, 0});
        return true;
    }

    std::vector<Call> calls;
    QSet<win::UINT> refuse;
};

} // namespace

class tst_SysHotKey : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void keyTable_data();
    void keyTable();
    void modifiersToSystem_data();
    void modifiersToSystem();
    void mainWindowCall();
    void addWhileInactiveRegistersOnActivation();
    void reactivationKeepsIdentifiers();
    void settingSameActiveDoesNothing();
    void refusedRegistrationStaysSilent();
    void loadedRegistersOnlyWhatIsMissing();
    void hotKeyMessageRaisesEvent();
    void destroyingWindowDeactivates();
    void destructionUnregisters();
    void clearHotKeys();

private:
    RecordingBackend backend_;
};

void tst_SysHotKey::init()
{
    // Assigning a fresh backend empties calls and refuse left over from the previous test before
    // it is installed again.
    backend_ = RecordingBackend();
    win::SetHotKeyBackend(&backend_);
}

void tst_SysHotKey::cleanup()
{
    win::SetHotKeyBackend(nullptr);
}

void tst_SysHotKey::keyTable_data()
{
    QTest::addColumn<int>("ordinal");
    QTest::addColumn<uint>("vk");
    // Rows sample the ends of each run of the table and the jumps between runs: digits at ordinals
    // 24 to 33 give codes 48 to 57, while ordinal 19 gives 43 right after 18 gives 41. Ordinal 102
    // lies past scroll lock and must give 0.
    const std::vector<std::tuple<const char *, int, uint>> rows = {
        {"none", 0, 0},         {"cancel", 1, 3},
        {"backspace", 2, 8},    {"clear", 4, 12},
        {"space", 9, 32},       {"page up", 10, 33},
        {"down", 17, 40},       {"select", 18, 41},
        {"execute", 19, 43},    {"print screen", 20, 44},
        {"help", 23, 47},       {"digit 0", 24, 48},
        {"digit 9", 33, 57},    {"A", 34, 65},
        {"P", 49, 80},          {"Z", 59, 90},
        {"keypad 0", 60, 96},   {"keypad 9", 69, 105},
        {"multiply", 70, 106},  {"separator", 72, 108},
        {"divide", 75, 111},    {"F1", 76, 112},
        {"F12", 87, 123},       {"F24", 99, 135},
        {"num lock", 100, 144}, {"scroll lock", 101, 145},
        {"beyond", 102, 0},
    };
    for (const auto &[name, ordinal, vk] : rows)
        QTest::newRow(name) << ordinal << vk;
}

void tst_SysHotKey::keyTable()
{
    QFETCH(int, ordinal);
    QFETCH(uint, vk);
    const win::UINT code = TSysHotKey::VirtualKey(static_cast<HotKeyKey>(ordinal));
    QCOMPARE(code, vk);
    // Every key of the table has an X11 key symbol to grab.
    if (vk != 0)
        QVERIFY(win::VirtualKeyToKeysym(code) != 0);
}

void tst_SysHotKey::modifiersToSystem_data()
{
    QTest::addColumn<int>("flags");
    QTest::addColumn<uint>("bits");
    QTest::newRow("none") << 0 << 0u;
    QTest::newRow("shift") << int(hmShift) << 4u;
    QTest::newRow("ctrl") << int(hmCtrl) << 2u;
    QTest::newRow("alt") << int(hmAlt) << 1u;
    QTest::newRow("win") << int(hmWin) << 8u;
    // The mapping works bit by bit, so ctrl+alt gives 2 | 1 = 3 and all four flags give 15.
    QTest::newRow("ctrl+alt") << int(hmCtrl | hmAlt) << 3u;
    QTest::newRow("all") << int(hmShift | hmCtrl | hmAlt | hmWin) << 15u;
}

void tst_SysHotKey::modifiersToSystem()
{
    QFETCH(int, flags);
    QFETCH(uint, bits);
    QCOMPARE(TSysHotKey::ModifiersToSystem(static_cast<THotKeyModifiers>(flags)), bits);
}

void tst_SysHotKey::mainWindowCall()
{
    TSysHotKey shk;
    shk.SetActive(true);
    shk.AddHotKey(HotKeyKey::P, hmCtrl | hmAlt);
    QCOMPARE(backend_.calls.size(), size_t(1));
    // The first key gets identifier 0 and is registered at once because the control is already
    // active; ctrl+alt maps to 3 and P to code 80.
    QCOMPARE(backend_.calls[0], (RecordingBackend::Call{true, shk.Handle(), 0, 3, 80}));
    QVERIFY(shk.Registered(0));
    QCOMPARE(shk.size(), QSize(20, 20));
}

void tst_SysHotKey::addWhileInactiveRegistersOnActivation()
{
    TSysHotKey shk;
    shk.AddHotKey(HotKeyKey::P, hmCtrl | hmAlt);
    shk.AddHotKey(HotKeyKey::F5, hmShift);
    // While the control is inactive, AddHotKey only stores the entry.
    QVERIFY(backend_.calls.empty());
    shk.SetActive(true);
    QCOMPARE(backend_.calls.size(), size_t(2));
    // Activation registers entries in index order, so the second call is F5 with identifier 1 and
    // shift's bit 4.
    QCOMPARE(backend_.calls[1], (RecordingBackend::Call{true, shk.Handle(), 1, 4, 116}));
}

void tst_SysHotKey::reactivationKeepsIdentifiers()
{
    TSysHotKey shk;
    shk.AddHotKey(HotKeyKey::P, hmCtrl | hmAlt);
    shk.AddHotKey(HotKeyKey::Home, hmWin);
    shk.SetActive(true);
    const std::vector<RecordingBackend::Call> first = backend_.calls;
    backend_.calls.clear();
    shk.SetActive(false);
    // Deactivation unregisters each registered identifier in index order and clears Registered for
    // each.
    QCOMPARE(backend_.calls,
             (std::vector<RecordingBackend::Call>{{false, shk.Handle(), 0, 0, 0}, {false, shk.Handle(), 1, 0, 0}}));
    QVERIFY(!shk.Registered(0) && !shk.Registered(1));
    backend_.calls.clear();
    shk.SetActive(true);
    // Reactivating repeats the first activation exactly: same identifiers, same modifiers, same
    // key codes.
    QCOMPARE(backend_.calls, first);
    QVERIFY(shk.Registered(0) && shk.Registered(1));
}

void tst_SysHotKey::settingSameActiveDoesNothing()
{
    TSysHotKey shk;
    shk.AddHotKey(HotKeyKey::P, hmCtrl | hmAlt);
    // Setting the current value, false on a new control or true twice, makes no backend call.
    shk.SetActive(false);
    QVERIFY(backend_.calls.empty());
    shk.SetActive(true);
    backend_.calls.clear();
    shk.SetActive(true);
    QVERIFY(backend_.calls.empty());
    QVERIFY(shk.Active());
}

void tst_SysHotKey::refusedRegistrationStaysSilent()
{
    // Refuses key code 80, so only the entry for P fails.
    backend_.refuse.insert('P');
    TSysHotKey shk;
    int events = 0;
    shk.OnHotKey = [&](QObject *, int) { ++events; };
    shk.SetActive(true);
    shk.AddHotKey(HotKeyKey::P, hmCtrl | hmAlt);
    shk.AddHotKey(HotKeyKey::Q, hmCtrl | hmAlt);
    // A refused entry stays unregistered without raising OnHotKey, and it does not stop later
    // entries from registering.
    QVERIFY(!shk.Registered(0));
    QVERIFY(shk.Registered(1));
    QCOMPARE(events, 0);
    backend_.calls.clear();
    // Unregistering skips the entry the desktop refused.
    shk.SetActive(false);
    QCOMPARE(backend_.calls, (std::vector<RecordingBackend::Call>{{false, shk.Handle(), 1, 0, 0}}));
}

void tst_SysHotKey::loadedRegistersOnlyWhatIsMissing()
{
    TSysHotKey shk;
    shk.AddHotKey(HotKeyKey::P, hmCtrl | hmAlt);
    // While inactive, Loaded registers nothing.
    shk.Loaded();
    QVERIFY(backend_.calls.empty()); // inactive: nothing
    shk.SetActive(true);
    backend_.calls.clear();
    // Already registered: a second registration would be lost to unregistering.
    shk.Loaded();
    QVERIFY(backend_.calls.empty());
    QVERIFY(shk.Registered(0));
}

void tst_SysHotKey::hotKeyMessageRaisesEvent()
{
    TSysHotKey shk;
    QList<int> indexes;
    QObject *sender = nullptr;
    shk.OnHotKey = [&](QObject *s, int index) {
        indexes << index;
        sender = s;
    };
    // The identifier is the low word of the first parameter.
    QVERIFY(win::PostMessage(shk.Handle(), win::WM_HOTKEY, 0, win::MakeLong(3, 'P')));
    // 0x10002 reports index 2 because its high word is dropped; the second parameter, filled with
    // MakeLong(3, 'P') above, plays no part.
    QVERIFY(win::PostMessage(shk.Handle(), win::WM_HOTKEY, 0x10002, 0));
    QVERIFY(win::PostMessage(shk.Handle(), win::WM_HOTKEY + 1, 5, 0)); // not a hot key
    // Posted messages are handled only in the event loop, so QTRY_COMPARE waits; the list shows
    // that WM_HOTKEY + 1 raised nothing and that order was kept.
    QTRY_COMPARE(indexes, (QList<int>{0, 2}));
    QCOMPARE(sender, &shk);
    // Unassigned: nothing happens.
    shk.OnHotKey = nullptr;
    // With OnHotKey empty, a WM_HOTKEY sent directly is still handled and returns 0.
    QCOMPARE(win::SendMessage(shk.Handle(), win::WM_HOTKEY, 0, 0), win::LRESULT(0));
}

void tst_SysHotKey::destroyingWindowDeactivates()
{
    TSysHotKey shk;
    shk.AddHotKey(HotKeyKey::P, hmCtrl | hmAlt);
    shk.SetActive(true);
    const win::HWND first = shk.Handle();
    backend_.calls.clear();
    // DestroyHandle unregisters the keys of the old window and clears Active.
    shk.DestroyHandle();
    QVERIFY(!shk.Active());
    QVERIFY(!win::IsWindow(first));
    QCOMPARE(backend_.calls, (std::vector<RecordingBackend::Call>{{false, first, 0, 0, 0}}));
    // A new window stays without keys until Active is set again.
    backend_.calls.clear();
    // Handle() after destruction gives a new window and registers nothing on it.
    const win::HWND second = shk.Handle();
    QVERIFY(second != first);
    QVERIFY(backend_.calls.empty());
    shk.SetActive(true);
    QCOMPARE(backend_.calls, (std::vector<RecordingBackend::Call>{{true, second, 0, 3, 80}}));
}

void tst_SysHotKey::destructionUnregisters()
{
    win::HWND wnd = 0;
    {
        TSysHotKey shk;
        shk.AddHotKey(HotKeyKey::P, hmCtrl | hmAlt);
        shk.AddHotKey(HotKeyKey::F1, 0);
        shk.SetActive(true);
        wnd = shk.Handle();
        backend_.calls.clear();
    }
    // The destructor unregisters every identifier in index order, and the window no longer exists
    // afterwards.
    QCOMPARE(backend_.calls, (std::vector<RecordingBackend::Call>{{false, wnd, 0, 0, 0}, {false, wnd, 1, 0, 0}}));
    QVERIFY(!win::IsWindow(wnd));
}

void tst_SysHotKey::clearHotKeys()
{
    TSysHotKey shk;
    shk.AddHotKey(HotKeyKey::P, hmCtrl | hmAlt);
    shk.SetActive(true);
    backend_.calls.clear();
    shk.ClearHotKeys();
    QCOMPARE(shk.Count(), 0);
    // ClearHotKeys unregisters the one entry but leaves the control active.
    QCOMPARE(backend_.calls.size(), size_t(1));
    QVERIFY(!backend_.calls[0].Register);
    QVERIFY(shk.Active());
    // A key added afterwards reuses identifier 0.
    shk.AddHotKey(HotKeyKey::Q, hmAlt);
    // The control is still active, so the new key is registered at once, with alt as bit 1.
    QCOMPARE(backend_.calls.back(), (RecordingBackend::Call{true, shk.Handle(), 0, 1, 'Q'}));
}

QTEST_MAIN(tst_SysHotKey)
#include "tst_syshotkey.moc"
