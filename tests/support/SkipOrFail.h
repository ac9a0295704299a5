#pragma once

#include <QString>
#include <QTest>

// True when the environment variable CI looks true (true, 1, yes or on, in
// any case): then no test may be skipped. The same rule as ci_forbids_skips
// in tests/support/skip.sh.
inline bool CiForbidsSkips()
{
    const QString ci = qEnvironmentVariable("CI").trimmed().toLower();
    return ci == QLatin1String("true") || ci == QLatin1String("1") || ci == QLatin1String("yes") ||
           ci == QLatin1String("on");
}

// For a test that cannot run on this machine because something the test
// run provides is missing (a program scripts/test installs, the private
// namespace, hosts file, session bus or X server a ctest wrapper sets up):
// skipped here, failed under CI, where a skip would hide a broken runner.
// Every skip of a Qt test goes through here: tests/support/run-qtest.sh,
// which ctest runs every Qt test through, reports a run with a skip as
// skipped (exit 77), and fails a run that skipped under CI all the same.
#define SKIP_OR_FAIL_ON_CI(reason)                                                                                     \
    do {                                                                                                               \
        if (CiForbidsSkips())                                                                                          \
            QFAIL("cannot run here, and CI may not skip it: " reason);                                                 \
        QSKIP(reason);                                                                                                 \
    } while (false)
