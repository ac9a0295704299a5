// A Qt test that passes, skips or fails as HARBINET_PROBE says, run by
// skip_rule.sh through run-qtest.sh to show how ctest will see each outcome.
#include <cstdlib>

#include <QTest>

#include "support/SkipOrFail.h"

class SkipProbe : public QObject {
    Q_OBJECT

    static bool Mode(const char *mode) { return qEnvironmentVariable("HARBINET_PROBE") == QLatin1String(mode); }

private Q_SLOTS:
    void runs() { QVERIFY(true); }
    void cannotRunHere()
    {
        if (Mode("skip") || Mode("skipfail") || Mode("skipexit"))
            SKIP_OR_FAIL_ON_CI("probe: what this case needs is missing");
        if (Mode("bare"))
            QSKIP("probe: a bare skip"); // what the rule must catch even so
    }
    void fails()
    {
        if (Mode("skipfail"))
            QFAIL("probe: a real failure");
    }
    void cleanupTestCase()
    {
        // A fault after the report (a leak check at exit, say).
        if (Mode("skipexit"))
            std::atexit([] { std::_Exit(3); });
    }
};

QTEST_GUILESS_MAIN(SkipProbe)
#include "skip_probe.moc"
