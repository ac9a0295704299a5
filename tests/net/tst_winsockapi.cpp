// The run-time binding of the socket library, and the engine's start-up and
// shut-down of it.

#include <functional>

#include <QElapsedTimer>
#include <QTest>

#include "net/WinsockAPI.h"

// Tests tWinsockAPI's library naming, its function lookup and start-up and clean-up, its text
// checks and notification packing, and the engine's StartWinsock and ShutdownWinsock.
class tst_WinsockApi : public QObject {
    Q_OBJECT

private:
    // Runs f and requires it to throw. Handlers are tried in order, so an ESockError is matched by
    // the first one before the general Exception handler is considered; sockError says which of
    // the two the caller expects, and the message must equal text in either case.
    static void ExpectMessage(const std::function<void()> &f, const QString &text, bool sockError)
    {
        try {
            f();
            QFAIL("no exception");
        } catch (const ESockError &e) {
            QVERIFY2(sockError, "raised ESockError where the general class was expected");
            QCOMPARE(QString::fromStdString(e.Message), text);
        } catch (const Exception &e) {
            QVERIFY2(!sockError, "raised the general class where ESockError was expected");
            QCOMPARE(QString::fromStdString(e.Message), text);
        }
    }

private Q_SLOTS:
    // A zero pause keeps every ShutdownWinsock in these tests from waiting; only
    // shutdownPausesBeforeFreeing raises it, and cleanup sets it back.
    void initTestCase() { SockEngine().ShutdownPauseMs = 0; }
    // Runs after each test, so no test inherits a started library. ShutdownWinsock undoes the
    // engine's own start-up, and the loop then undoes any start-ups made directly or by a local
    // tWinsockAPI that was never cleaned up.
    void cleanup()
    {
        SockEngine().ShutdownPauseMs = 0;
        ShutdownWinsock();
        while (wsock::StartupCountForTesting() > 0)
            wsock::WSACleanup();
    }

    // Each row's names go to SetDLLName in order, and stored is the name left at the end. ".DLL"
    // is added only when the file part has no dot, so "C:\lib.d\wsock32" still gets it. A second
    // name that differs only in case leaves the first spelling, and an empty name clears it.
    void libraryNameRules_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("stored");
        QTest::newRow("none") << QStringList() << "";
        QTest::newRow("extension added") << QStringList{"WSOCK32"} << "WSOCK32.DLL";
        QTest::newRow("extension kept") << QStringList{"wsock32.dll"} << "wsock32.dll";
        QTest::newRow("other case changes nothing") << QStringList{"WSOCK32.DLL", "wsock32.dll"} << "WSOCK32.DLL";
        QTest::newRow("empty clears") << QStringList{"WSOCK32", ""} << "";
        QTest::newRow("dot in a folder only") << QStringList{"C:\\lib.d\\wsock32"} << "C:\\lib.d\\wsock32.DLL";
    }
    void libraryNameRules()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, stored);
        tWinsockAPI api;
        for (const QString &n : names)
            api.SetDLLName(n.toStdString());
        QCOMPARE(QString::fromStdString(api.DLLName()), stored);
    }

    // A fresh binding has no name. The first LoadFunction names it WSOCK32.DLL, loads it and
    // returns the same address as a direct lookup. After that, renaming raises ESockError and
    // keeps the name. Lookups are case-sensitive, and a name missing from the module table raises
    // the general class.
    void functionsResolveThroughTheModuleTable()
    {
        tWinsockAPI api;
        QCOMPARE(api.DLLName(), std::string());
        QVERIFY(api.LoadFunction("WSAAsyncSelect") ==
                wsock::GetProcAddress(wsock::LoadLibrary("wsock32.DLL"), "WSAAsyncSelect"));
        QCOMPARE(api.DLLName(), std::string("WSOCK32.DLL")); // named on first need
        ExpectMessage([&] { api.SetDLLName("OTHER"); }, "Winsock DLL Already Loaded, Cannot change name", true);
        QCOMPARE(api.DLLName(), std::string("WSOCK32.DLL"));
        // Names are exact: another spelling, or a function the table lacks, is not found.
        ExpectMessage([&] { api.LoadFunction("wsaasyncselect"); }, "Unable to locate function in DLL", false);
        ExpectMessage([&] { api.LoadFunction("gethostbyname"); }, "Unable to locate function in DLL", false);
        QVERIFY(api.LoadFunction("closesocket"));
    }

    // A library that cannot be loaded makes both LoadFunction and WSAStartup raise the general
    // class. The message quotes the name with ".DLL" added. Started stays false.
    void unknownLibraryFailsToLoadAndCanBeRetried()
    {
        tWinsockAPI api;
        api.SetDLLName("ws2_32");
        ExpectMessage([&] { api.LoadFunction("socket"); }, "Unable to load Library \"ws2_32.DLL\" Error 0", false);
        ExpectMessage([&] { api.WSAStartup(0x0101, &SockEngine().WSAData); },
                      "Unable to load Library \"ws2_32.DLL\" Error 0", false);
        QVERIFY(!api.Started);
        // Nothing was loaded, so the name can still change and the next call loads.
        api.SetDLLName("WSOCK32");
        QVERIFY(api.LoadFunction("socket"));
    }

    // A successful WSAStartup copies the version, limits, description and status from the WSADATA
    // into the binding.
    void startupAndCleanupThroughTheBinding()
    {
        tWinsockAPI api;
        wsock::WSADATA data{};
        QCOMPARE(api.WSAStartup(0x0101, &data), 0);
        QVERIFY(api.Started);
        QCOMPARE(api.Version, uint16_t(0x0101));
        QCOMPARE(api.HighVersion, uint16_t(0x0101));
        QCOMPARE(api.MaxUdpDatagram, uint16_t(65467));
        QVERIFY(api.MaxSockets > 0);
        QCOMPARE(api.Description, std::string(data.szDescription));
        QVERIFY(!api.SystemStatus.empty());

        const wsock::SOCKET s = api.socket(2, 1, 0);
        QVERIFY(s != wsock::INVALID_SOCKET);
        QCOMPARE(api.closesocket(s), 0);
        // Closing the same handle twice fails the second time with WSAENOTSOCK.
        QCOMPARE(api.closesocket(s), -1);
        QCOMPARE(api.WSAGetLastError(), wsock::WSAENOTSOCK);

        QCOMPARE(api.WSACleanup(), 0);
        QVERIFY(!api.Started);
        // A second clean-up fails with WSANOTINITIALISED, and the binding then reports itself as
        // started again.
        QCOMPARE(api.WSACleanup(), -1); // a failed clean-up counts as still started
        QVERIFY(api.Started);
        QCOMPARE(api.WSAGetLastError(), wsock::WSANOTINITIALISED);
    }

    void addressAndNumberTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("dotted");
        QTest::addColumn<bool>("number");
        QTest::newRow("loopback") << "127.0.0.1" << true << false;
        QTest::newRow("all bits set is a name") << "255.255.255.255" << false << false;
        QTest::newRow("host name") << "example.invalid" << false << false;
        QTest::newRow("number") << "1024" << true << true;
        QTest::newRow("minus one") << "-1" << false << false;
        QTest::newRow("zero") << "0" << true << true;
        QTest::newRow("empty") << "" << false << false;
        QTest::newRow("service name") << "http" << false << false;
    }
    void addressAndNumberTexts()
    {
        QFETCH(QString, text);
        QFETCH(bool, dotted);
        QFETCH(bool, number);
        tWinsockAPI api;
        QCOMPARE(api.IsDottedAddress(text.toStdString()), dotted);
        QCOMPARE(api.IsNumber(text.toStdString()), number);
    }

    void notificationParameters()
    {
        // MakeLong puts the event in the low word and the error in the high word; EventOf and
        // ErrorOf take each one back out.
        const win::LPARAM lparam = win::MakeLong(wsock::FD_CLOSE, wsock::WSAECONNRESET);
        QCOMPARE(tWinsockAPI::EventOf(lparam), uint16_t(wsock::FD_CLOSE));
        QCOMPARE(tWinsockAPI::ErrorOf(lparam), uint16_t(wsock::WSAECONNRESET));
    }

    // On the first call StartWinsock starts the library with version 0x0101, adds one to
    // StartCount and sets ComponentCount to 0. A call made while already started changes none of
    // these.
    void startWinsockStartsOnce()
    {
        const unsigned starts = SockEngine().StartCount;
        SockEngine().ComponentCount = 5;
        StartWinsock();
        QVERIFY(WinsockStarted());
        QCOMPARE(SockEngine().StartCount, starts + 1);
        QCOMPARE(SockEngine().ComponentCount, 0);
        QCOMPARE(SockEngine().VersionRequested, uint16_t(0x0101));
        QCOMPARE(SockEngine().LastStartupResult, 0);
        QCOMPARE(SockEngine().WSAData.iMaxUdpDg, uint16_t(65467));
        SockEngine().ComponentCount = 1;
        StartWinsock();
        QCOMPARE(wsock::StartupCountForTesting(), 1);
        QCOMPARE(SockEngine().ComponentCount, 1); // already started: nothing reset
        QCOMPARE(SockEngine().StartCount, starts + 1);
    }

    // The direct WSAStartup raises the library's start-up count to 2. ShutdownWinsock must clean
    // up only its own start-up, leaving 1, and must free the binding. The manual WSACleanup at the
    // end removes the extra start-up.
    void shutdownCleansUpOnceAndFreesTheBinding()
    {
        StartWinsock();
        wsock::WSADATA extra;
        QCOMPARE(wsock::WSAStartup(0x0101, &extra), 0); // someone else's start-up
        const unsigned shutdowns = SockEngine().ShutdownCount;

        ShutdownWinsock();
        QCOMPARE(wsock::StartupCountForTesting(), 1); // exactly one clean-up
        QCOMPARE(SockEngine().WinsockAPI, nullptr);
        QCOMPARE(SockEngine().ShutdownCount, shutdowns + 1); // what the components hold goes with it
        QCOMPARE(SockEngine().LastStartupResult, 0);

        ShutdownWinsock(); // harmless once done
        QCOMPARE(wsock::StartupCountForTesting(), 1);
        wsock::WSACleanup();

        // A later start finds no binding, makes a fresh one and starts again.
        QVERIFY(!WinsockStarted());
        // Asking WinsockStarted alone creates a new binding, even though it reports not started.
        QVERIFY(SockEngine().WinsockAPI);
        StartWinsock();
        QVERIFY(WinsockStarted());
        QCOMPARE(wsock::StartupCountForTesting(), 1);
    }

    // With a 200 ms pause, ShutdownWinsock takes at least that long and still frees the binding
    // afterwards.
    void shutdownPausesBeforeFreeing()
    {
        StartWinsock();
        SockEngine().ShutdownPauseMs = 200;
        QElapsedTimer timer;
        timer.start();
        ShutdownWinsock();
        QVERIFY(timer.elapsed() >= 200);
        QCOMPARE(SockEngine().WinsockAPI, nullptr);
    }
};

QTEST_GUILESS_MAIN(tst_WinsockApi)
#include "tst_winsockapi.moc"
