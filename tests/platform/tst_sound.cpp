#include <cerrno>
#include <csignal>
#include <set>
#include <string>

#include <dirent.h>
#include <semaphore.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QTest>

#include "platform/Sound.h"

namespace {

// The threads of this process, by id.
std::set<pid_t> Threads()
{
    std::set<pid_t> ids;
    if (DIR *d = ::opendir("/proc/self/task")) {
        while (const dirent *e = ::readdir(d))
            if (e->d_name[0] != '.')
                ids.insert(static_cast<pid_t>(std::stoi(e->d_name)));
        ::closedir(d);
    }
    return ids;
}

// Holds one thread of this process inside a signal handler until released,
// so that the test knows the sound worker is busy while requests arrive.
class THeldThread {
public:
    static constexpr int Signal = SIGUSR1;

    THeldThread()
    {
        ::sem_init(&entered_, 0, 0);
        ::sem_init(&release_, 0, 0);
        struct sigaction action {};
        action.sa_handler = [](int) {
            const int saved = errno;
            ::sem_post(&entered_);
            timespec limit{};
            ::clock_gettime(CLOCK_REALTIME, &limit);
            limit.tv_sec += 30; // never held for good, whatever the test does
            while (::sem_timedwait(&release_, &limit) != 0 && errno == EINTR) {
            }
            errno = saved;
        };
        ::sigaction(Signal, &action, &saved_);
    }
    ~THeldThread()
    {
        Release();
        ::sigaction(Signal, &saved_, nullptr);
    }
    THeldThread(const THeldThread &) = delete;
    THeldThread &operator=(const THeldThread &) = delete;

    // Stops the thread in the handler; true once it is there.
    bool Hold(pid_t thread)
    {
        if (::syscall(SYS_tgkill, ::getpid(), thread, Signal) != 0)
            return false;
        timespec limit{};
        ::clock_gettime(CLOCK_REALTIME, &limit);
        limit.tv_sec += 10;
        held_ = ::sem_timedwait(&entered_, &limit) == 0;
        return held_;
    }
    void Release()
    {
        if (held_)
            ::sem_post(&release_);
        held_ = false;
    }

private:
    static inline sem_t entered_;
    static inline sem_t release_;
    struct sigaction saved_ {};
    bool held_ = false;
};

} // namespace

class tst_Sound : public QObject {
    Q_OBJECT

    pid_t worker_ = 0; // the sound worker thread

private Q_SLOTS:
    void initTestCase()
    {
        // The worker starts with the first use of the sound functions: the
        // one thread that appears then is it.
        const std::set<pid_t> before = Threads();
        win::GetSoundStatus();
        for (const pid_t id : Threads())
            if (!before.count(id)) {
                QVERIFY2(worker_ == 0, "more than one thread started with the sound worker");
                worker_ = id;
            }
        QVERIFY2(worker_ != 0, "no sound worker thread started");
    }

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

    // Requests that arrive while the worker is busy replace each other: once
    // it is free, only the latest is played, not all of them in turn.
    void burstPlaysNoMoreThanTheLatest()
    {
        QVERIFY(win::WaitSoundIdle(30000)); // the worker waits for a request now
        const int before = win::GetSoundStatus().Requests;
        {
            THeldThread busy;
            QVERIFY(busy.Hold(worker_));
            for (int i = 0; i < 50; ++i)
                QVERIFY(win::sndPlaySound("/no/such/alarm" + std::to_string(i) + ".wav", win::SND_ASYNC));
        }
        QVERIFY(win::WaitSoundIdle(30000));
        QCOMPARE(win::GetSoundStatus().Requests - before, 1);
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
