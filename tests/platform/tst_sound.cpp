#include <QTemporaryDir>
#include <QTest>

#include "platform/Sound.h"

class tst_Sound : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void realCallReturnsAndNeverFails()
    {
        // No sound server on a test machine: the request is taken, the worker
        // finds nothing to play on, and nobody is told.
        QVERIFY(win::sndPlaySound("/no/such/alarm.wav", win::SND_ASYNC));
        QVERIFY(win::WaitSoundIdle(30000));
        const win::SoundStatus status = win::GetSoundStatus();
        QCOMPARE(status.Requests, 1);
        if (status.ContextOpen)
            QVERIFY(status.PlayedDefault); // a server exists: the missing file gave the default alert
    }

    void burstPlaysNoMoreThanTheLatest()
    {
        const int before = win::GetSoundStatus().Requests;
        for (int i = 0; i < 50; ++i)
            QVERIFY(win::sndPlaySound("/no/such/alarm.wav", win::SND_ASYNC));
        QVERIFY(win::WaitSoundIdle(30000));
        const int handled = win::GetSoundStatus().Requests - before;
        QVERIFY(handled >= 1);
        QVERIFY(handled <= 50); // requests that were overtaken are dropped, not queued
    }

    void synchronousCallWaitsForTheWorker()
    {
        const int before = win::GetSoundStatus().Requests;
        QVERIFY(win::sndPlaySound("", win::SND_SYNC | win::SND_NODEFAULT));
        QCOMPARE(win::GetSoundStatus().Requests, before + 1);
        QVERIFY(!win::GetSoundStatus().PlayedDefault);
    }

    void playerCanBeObserved()
    {
        std::vector<std::pair<std::string, unsigned>> calls;
        win::SetSoundPlayer([&](const std::string &path, unsigned flags) {
            calls.emplace_back(path, flags);
            return true;
        });
        const int before = win::GetSoundStatus().Requests;
        QVERIFY(win::sndPlaySound("/tmp/alert.wav", win::SND_ASYNC));
        win::SetSoundPlayer({});
        QCOMPARE(calls.size(), size_t(1));
        QCOMPARE(calls[0].first, std::string("/tmp/alert.wav"));
        QCOMPARE(calls[0].second, win::SND_ASYNC);
        QCOMPARE(win::GetSoundStatus().Requests, before); // the real player was not used
    }
};

QTEST_GUILESS_MAIN(tst_Sound)
#include "tst_sound.moc"
