// The look-up cache: five-minute lifetime, bounded size, oldest out first.

#include <chrono>
#include <memory>
#include <string>

#include <QTest>

#include "platform/wsock/WsockLookupCache.h"

using wsock::detail::LookupResult;
using wsock::detail::WsockLookupCache;
using namespace std::chrono_literals;

namespace {

// Builds a shared LookupResult with only name and error set; the tests store failures, with a
// nonzero error, through the same Put as answers.
std::shared_ptr<const LookupResult> Result(const std::string &name, int error = 0)
{
    auto r = std::make_shared<LookupResult>();
    r->name = name;
    r->error = error;
    return r;
}

} // namespace

class tst_WsockLookupCache : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // 299 seconds is still found and 300 is not, so an entry expires once its age reaches five
    // minutes exactly, not only after it.
    void answersLiveFiveMinutes_data()
    {
        QTest::addColumn<int>("ageSeconds");
        QTest::addColumn<bool>("found");
        QTest::newRow("fresh") << 0 << true;
        QTest::newRow("almost five minutes") << 299 << true;
        QTest::newRow("five minutes") << 300 << false;
        QTest::newRow("an hour") << 3600 << false;
    }
    void answersLiveFiveMinutes()
    {
        QFETCH(int, ageSeconds);
        QFETCH(bool, found);
        WsockLookupCache cache;
        const auto t0 = WsockLookupCache::Clock::now();
        // Both entries are stored at t0 and read at the same later time, so an answer and a
        // failure must expire together.
        cache.Put("A:1", Result("host"), t0);
        cache.Put("N:gone", Result("", 11001), t0); // failures are kept the same way
        const auto later = t0 + std::chrono::seconds(ageSeconds);
        QCOMPARE(cache.Find("A:1", later) != nullptr, found);
        QCOMPARE(cache.Find("N:gone", later) != nullptr, found);
        if (found)
            QCOMPARE(cache.Find("N:gone", later)->error, 11001);
        else
            QCOMPARE(cache.Size(), size_t(0)); // expired entries are dropped when met
    }

    // After filling to kCapacity at t0, renewing A:0 replaces it without growing the cache, so
    // only A:extra forces an eviction, and the victim is A:1, the oldest entry left. With a
    // capacity of 3, for instance, A:0 to A:2 fill it, A:0 is renewed, and A:extra pushes out A:1.
    void sizeIsBoundedOldestFirst()
    {
        WsockLookupCache cache;
        const auto t0 = WsockLookupCache::Clock::now();
        const size_t cap = WsockLookupCache::kCapacity;
        for (size_t i = 0; i < cap; ++i)
            cache.Put("A:" + std::to_string(i), Result(std::to_string(i)), t0);
        cache.Put("A:0", Result("renewed"), t0 + 1s); // a renewed answer counts as new
        cache.Put("A:extra", Result("extra"), t0 + 2s);
        QCOMPARE(cache.Size(), cap);
        QVERIFY(cache.Find("A:1", t0 + 3s) == nullptr); // the oldest went
        QCOMPARE(cache.Find("A:0", t0 + 3s)->name, std::string("renewed"));
        QVERIFY(cache.Find("A:2", t0 + 3s));
        QVERIFY(cache.Find("A:extra", t0 + 3s));
        cache.Clear();
        QCOMPARE(cache.Size(), size_t(0));
        QVERIFY(cache.Find("A:extra", t0 + 3s) == nullptr);
    }
};

QTEST_GUILESS_MAIN(tst_WsockLookupCache)
#include "tst_wsocklookupcache.moc"
