#pragma once

#include <QString>
#include <QTest>

// For a test that cannot run on this machine because something the test
// run provides is missing (a program scripts/test installs, the private
// namespace, hosts file, session bus or X server a ctest wrapper sets up):
// skipped here, failed under CI=true, where a skip would hide a broken
// runner. The same rule as tests/support/skip.sh.
#define SKIP_OR_FAIL_ON_CI(reason)                                                                                     \
    do {                                                                                                               \
        if (qEnvironmentVariable("CI") == QLatin1String("true"))                                                       \
            QFAIL("cannot run here, and CI may not skip it: " reason);                                                 \
        QSKIP(reason);                                                                                                 \
    } while (false)
