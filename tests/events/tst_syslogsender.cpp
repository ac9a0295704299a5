#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include "events/TSyslogSender.h"

// A collector on loopback that reads octet-counted frames.
class Collector : public QObject {
public:
    QTcpServer Server;
    QList<QByteArray> Messages;
    QList<QTcpSocket *> Peers;

    bool Listen(quint16 port = 0)
    {
        connect(&Server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *peer = Server.nextPendingConnection()) {
                Peers.append(peer);
                connect(peer, &QTcpSocket::readyRead, this, [this, peer] { Read(peer); });
            }
        });
        return Server.listen(QHostAddress::LocalHost, port);
    }
    void Read(QTcpSocket *peer)
    {
        buffer_ += peer->readAll();
        for (;;) {
            const qsizetype space = buffer_.indexOf(' ');
            if (space < 0)
                return;
            const qsizetype length = buffer_.left(space).toLongLong();
            if (buffer_.size() < space + 1 + length)
                return;
            Messages.append(buffer_.mid(space + 1, length));
            buffer_.remove(0, space + 1 + length);
        }
    }
    void Stop()
    {
        Server.close();
        for (QTcpSocket *peer : Peers)
            peer->abort();
        Peers.clear();
    }

private:
    QByteArray buffer_;
};

class tst_SyslogSender : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Messages arrive whole and in order, framed by octet counting.
    void deliversInOrder()
    {
        Collector collector;
        QVERIFY(collector.Listen());
        TSyslogSender sender({QStringLiteral("127.0.0.1"), collector.Server.serverPort(), false});
        sender.Start();
        for (int i = 0; i < 500; ++i)
            sender.Enqueue("<36>1 - h harbinet - scan - message " + QByteArray::number(i) + " with spaces");
        QTRY_COMPARE_WITH_TIMEOUT(collector.Messages.size(), 500, 10000);
        QCOMPARE(collector.Messages.first(), QByteArray("<36>1 - h harbinet - scan - message 0 with spaces"));
        QCOMPARE(collector.Messages.last(), QByteArray("<36>1 - h harbinet - scan - message 499 with spaces"));
        QCOMPARE(sender.Sent(), uint64_t(500));
        QCOMPARE(sender.Queued(), size_t(0));
    }

    // With the collector away the queue stops at its bound and counts the
    // rest; a scan pushes out a waiting digest line; one line says it went,
    // one that it is back with the number lost; the queue then drains.
    void boundedWhileAwayThenDrains()
    {
        Collector collector;
        QVERIFY(collector.Listen());
        const quint16 port = collector.Server.serverPort();
        collector.Stop();
        TSyslogSender sender({QStringLiteral("127.0.0.1"), port, false});
        sender.Capacity = 10;
        QStringList lines;
        sender.OnStatus = [&lines](const QString &line, bool) { lines.append(line); };
        sender.Start();
        QTRY_COMPARE_WITH_TIMEOUT(lines.size(), 1, 10000);
        QVERIFY2(lines[0].contains(QStringLiteral("unreachable")), qPrintable(lines[0]));
        for (int i = 0; i < 8; ++i)
            sender.Enqueue("scan " + QByteArray::number(i));
        sender.Enqueue("probe a", true);
        sender.Enqueue("probe b", true);
        QCOMPARE(sender.Queued(), size_t(10));
        sender.Enqueue("probe c", true); // no room: a digest line gives way
        sender.Enqueue("scan 8");        // pushes out the newest digest line
        sender.Enqueue("scan 9");        // pushes out the other
        sender.Enqueue("scan 10");       // nothing left to push out
        QCOMPARE(sender.Queued(), size_t(10));
        QCOMPARE(sender.Dropped(), uint64_t(4));
        QVERIFY(sender.QueuedBytes() < 200);

        QVERIFY(collector.Listen(port));
        QTRY_COMPARE_WITH_TIMEOUT(collector.Messages.size(), 10, 15000);
        QCOMPARE(collector.Messages.first(), QByteArray("scan 0"));
        QCOMPARE(collector.Messages.last(), QByteArray("scan 9"));
        QVERIFY(!collector.Messages.contains("probe a"));
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[1].contains(QStringLiteral("reachable again; 4 events dropped")), qPrintable(lines[1]));
        QVERIFY(sender.Connected());
    }

    // A collector that closes the connection is noticed and rejoined.
    void reconnectsAfterClose()
    {
        Collector collector;
        QVERIFY(collector.Listen());
        TSyslogSender sender({QStringLiteral("127.0.0.1"), collector.Server.serverPort(), false});
        sender.Start();
        QTRY_VERIFY_WITH_TIMEOUT(sender.Connected(), 5000);
        for (QTcpSocket *peer : collector.Peers)
            peer->disconnectFromHost();
        QTRY_VERIFY_WITH_TIMEOUT(!sender.Connected(), 5000);
        sender.Enqueue("after");
        QTRY_COMPARE_WITH_TIMEOUT(collector.Messages.size(), 1, 10000);
        QCOMPARE(collector.Messages.first(), QByteArray("after"));
    }

    // A collector that accepts but never reads: the program's memory stays
    // at the queue's bound, however many events come.
    void stalledCollectorStaysBounded()
    {
        QTcpServer stalled;
        QVERIFY(stalled.listen(QHostAddress::LocalHost));
        // Never accepted: the kernel completes the handshake, nobody reads.
        stalled.pauseAccepting();
        TSyslogSender sender({QStringLiteral("127.0.0.1"), stalled.serverPort(), false});
        sender.Capacity = 100;
        sender.Start();
        QTRY_VERIFY_WITH_TIMEOUT(sender.Connected(), 5000);
        const QByteArray message(1500, 'x');
        // Fill the queue until the socket's high water mark and the kernel's
        // buffers are full: then the queue no longer drains.
        bool stalledNow = false;
        for (int round = 0; round < 400 && !stalledNow; ++round) {
            while (sender.Queued() < sender.Capacity)
                sender.Enqueue(message);
            QDeadlineTimer drained(1000);
            while (sender.Queued() > 0 && !drained.hasExpired())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            stalledNow = sender.Queued() > 0;
        }
        QVERIFY(stalledNow);
        QCOMPARE(sender.Dropped(), uint64_t(0));
        for (int i = 0; i < 1000; ++i)
            sender.Enqueue(message);
        QVERIFY(sender.Dropped() >= 1000 - 100);
        QCOMPARE(sender.Queued(), size_t(100));
        QVERIFY(sender.QueuedBytes() <= 100 * 1510);
    }
};

QTEST_GUILESS_MAIN(tst_SyslogSender)
#include "tst_syslogsender.moc"
