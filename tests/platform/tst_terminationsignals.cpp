#include <csignal>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <QTest>

#include "platform/TerminationSignals.h"

namespace {

std::vector<int> Caught;
extern "C" void Previous(int number)
{
    Caught.push_back(number);
}

} // namespace

class tst_TerminationSignals : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void deliveredOnTheLoop_data()
    {
        QTest::addColumn<int>("number");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }

    // A real signal reaches OnSignal through the event loop, once per signal;
    // afterwards the handler that was there before is back.
    void deliveredOnTheLoop()
    {
        QFETCH(int, number);
        Caught.clear();
        struct sigaction previous {
        }, old{};
        previous.sa_handler = Previous;
        sigemptyset(&previous.sa_mask);
        QCOMPARE(::sigaction(number, &previous, &old), 0);
        {
            TerminationSignals watcher;
            std::vector<int> received;
            watcher.OnSignal = [&](int n) { received.push_back(n); };
            QCOMPARE(::kill(::getpid(), number), 0);
            QTRY_COMPARE(received, std::vector<int>{number});
            QCOMPARE(::kill(::getpid(), number), 0);
            QTRY_COMPARE(received, (std::vector<int>{number, number}));
            QVERIFY(Caught.empty());
        }
        QCOMPARE(::kill(::getpid(), number), 0);
        QCOMPARE(Caught, std::vector<int>{number});
        ::sigaction(number, &old, nullptr);
    }

    // A second signal while the first still waits for the loop (a stuck
    // program) ends the process with the signal's default action.
    void secondSignalWhileStuckEnds()
    {
        const TerminationSignals watcher;
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::raise(SIGTERM);
            ::raise(SIGTERM);
            ::_exit(0);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(WTERMSIG(status), SIGTERM);
    }

    void oneWatcherAtATime()
    {
        const TerminationSignals first;
        QVERIFY_THROWS_EXCEPTION(std::logic_error, TerminationSignals());
    }
};

QTEST_GUILESS_MAIN(tst_TerminationSignals)
#include "tst_terminationsignals.moc"
