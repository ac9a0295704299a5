// Which addresses are ours: the capture keeps only packets addressed to one
// of them and treats packets from an assigned one as the machine talking to
// itself. The list is searched by halving, so it must be found whatever order
// the interfaces came in, IPv4 and IPv6 mixed, and never match a neighbour.

#include <QTest>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "sensor/TLocalAddresses.h"

namespace {

TSensorAddress Address(const char *text)
{
    TSensorAddress a;
    if (!TSensorAddress::Parse(text, a))
        qFatal("not an address: %s", text);
    return a;
}

// Many addresses of both families, some a single bit or byte apart.
std::vector<std::string> Assigned()
{
    std::vector<std::string> list;
    for (int i = 1; i <= 120; i += 3)
        list.push_back("192.0.2." + std::to_string(i));
    for (int i = 1; i <= 60; i += 2)
        list.push_back("2001:db8::" + std::to_string(i));
    list.push_back("10.1.2.3");
    list.push_back("fe80::1");
    list.push_back("::ffff:192.0.2.200"); // an IPv6 address holding IPv4 bytes
    return list;
}

} // namespace

class tst_LocalAddresses : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void addressesFoundWhateverTheOrder_data();
    void addressesFoundWhateverTheOrder();
};

void tst_LocalAddresses::addressesFoundWhateverTheOrder_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("assigned");
    QTest::addColumn<bool>("ours");
    QTest::newRow("first IPv4") << "192.0.2.1" << true << true;
    QTest::newRow("last IPv4") << "192.0.2.118" << true << true;
    QTest::newRow("IPv4 between two") << "192.0.2.2" << false << false;
    QTest::newRow("IPv4 past the last") << "192.0.2.121" << false << false;
    QTest::newRow("lone IPv4") << "10.1.2.3" << true << true;
    QTest::newRow("IPv4 a byte away") << "10.1.2.4" << false << false;
    QTest::newRow("IPv6") << "2001:db8::25" << true << true;
    QTest::newRow("IPv6 between two") << "2001:db8::26" << false << false;
    QTest::newRow("link-local IPv6") << "fe80::1" << true << true;
    QTest::newRow("IPv4 bytes of an IPv6 address") << "192.0.2.200" << false << false;
    QTest::newRow("IPv6 holding IPv4 bytes") << "::ffff:192.0.2.200" << true << true;
    QTest::newRow("loopback range, not assigned") << "127.0.0.9" << false << true;
    QTest::newRow("IPv6 loopback") << "::1" << false << true;
    QTest::newRow("nothing of ours") << "198.51.100.7" << false << false;
}

void tst_LocalAddresses::addressesFoundWhateverTheOrder()
{
    QFETCH(QString, address);
    QFETCH(bool, assigned);
    QFETCH(bool, ours);
    const TSensorAddress wanted = Address(address.toUtf8().constData());
    std::vector<std::string> list = Assigned();
    for (const unsigned seed : {1u, 2u, 3u}) {
        std::shuffle(list.begin(), list.end(), std::mt19937(seed));
        TLocalAddresses local;
        for (const std::string &text : list)
            local.Add(Address(text.c_str()));
        QCOMPARE(local.Size(), list.size());
        QCOMPARE(local.IsAssigned(wanted), assigned);
        QCOMPARE(local.Contains(wanted), ours);
    }
}

QTEST_GUILESS_MAIN(tst_LocalAddresses)
#include "tst_localaddresses.moc"
