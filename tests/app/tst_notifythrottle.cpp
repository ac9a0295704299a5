#include <QTest>

#include "app/NotifyThrottle.h"

// Steps: "a@500" offers a scan from source a at 500 ms; "sum@1000" takes
// the held scans for a summary at 1000 ms. outcome has one letter per step:
// N notify, H held, or the held count a summary took.
class tst_NotifyThrottle : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void throttles_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("first scan") << QStringList({"a@0"}) << "N";
        QTest::newRow("same source for ten seconds") << QStringList({"a@0", "a@5000", "sum@5000", "a@10000"}) << "NH1N";
        QTest::newRow("other source after a second") << QStringList({"a@0", "b@999", "sum@1000", "b@2000"}) << "NH1N";
        QTest::newRow("summary of the held scans")
            << QStringList({"a@0", "b@10", "c@20", "sum@1000", "d@1500", "sum@2500", "e@3500"}) << "NHH2H1N";
        QTest::newRow("later scans join a pending summary")
            << QStringList({"a@0", "b@10", "c@1100", "sum@1200", "d@2200"}) << "NHH2N";
        QTest::newRow("summary does not free a source early")
            << QStringList({"a@0", "a@10", "sum@1000", "a@5000", "sum@6000", "a@10000"}) << "NH1H1N";
        QTest::newRow("forgotten sources come back")
            << QStringList({"a@0", "b@1000", "c@2000", "a@12000", "b@12999"}) << "NNNNH";
    }

    void throttles()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, outcome);
        TNotifyThrottle throttle;
        QString got;
        for (const QString &step : steps) {
            const QString source = step.section(QLatin1Char('@'), 0, 0);
            const qint64 at = step.section(QLatin1Char('@'), 1).toLongLong();
            if (source == QLatin1String("sum"))
                got += QString::number(throttle.TakeHeld(at));
            else
                got += throttle.Offer(source, at) ? QLatin1Char('N') : QLatin1Char('H');
        }
        QCOMPARE(got, outcome);
    }

    // A flood from many sources within one second: one notification, the
    // rest held for one summary due a second after it.
    void floodOfSources()
    {
        TNotifyThrottle throttle;
        int notified = 0;
        for (int i = 0; i < 500; ++i)
            notified += throttle.Offer(QStringLiteral("10.0.%1.%2").arg(i / 250).arg(i % 250), i) ? 1 : 0;
        QCOMPARE(notified, 1);
        QCOMPARE(throttle.Held(), 499);
        QCOMPARE(throttle.SummaryDue(), qint64(1000));
        QCOMPARE(throttle.TakeHeld(1000), 499);
        QCOMPARE(throttle.Held(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_NotifyThrottle)
#include "tst_notifythrottle.moc"
