/*
 * Runs a metrics server on a loopback port chosen by the OS. Its Render callback returns the live
 * fleet metrics text, and each test talks to it over real TCP sockets through Exchange. The
 * fixture's metrics_ and server_ live for the whole run, so initTestCase must bind the server
 * before any other test uses Port(). Counts recorded in countsEvents stay in metrics_ for the
 * tests that follow. The cases check the scrape format, refusals of malformed or oversized
 * requests, the cap and deadline on silent clients, and the parsing of listen addresses.
 */
#include <memory>
#include <vector>

#include <QDeadlineTimer>
#include <QTcpSocket>
#include <QTest>

#include "events/TFleetMetrics.h"
#include "events/TMetricsServer.h"

class tst_MetricsServer : public QObject {
    Q_OBJECT

private:
    // Shared by every test function. Counts are never reset, so countsEvents sees only what it
    // recorded itself, because it runs first.
    TFleetMetrics metrics_;
    // Bound once in initTestCase. Every Exchange connects to its Port().
    TMetricsServer server_;

    // Sends request, reads until the server closes; the event loop runs
    // meanwhile, since the server lives on this thread (bounded).
    QByteArray Exchange(const QByteArray &request)
    {
        QTcpSocket client;
        QByteArray answer;
        // The request is written from the connected handler, so it goes out only after the
        // connection is up.
        connect(&client, &QTcpSocket::connected, &client, [&client, &request] { client.write(request); });
        connect(&client, &QTcpSocket::readyRead, &client, [&client, &answer] { answer += client.readAll(); });
        client.connectToHost(QHostAddress::LocalHost, server_.Port());
        // Caps the wait at 10 s so a server that never closes fails the test instead of hanging
        // it. The loop normally ends when the server closes and the socket becomes Unconnected.
        QDeadlineTimer deadline(10000);
        while (client.state() != QAbstractSocket::UnconnectedState && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        // Picks up any bytes still buffered that no readyRead handler drained before the loop
        // stopped.
        return answer + client.readAll();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Set before Listen and evaluated at each request, so a scrape reflects whatever has been
        // counted up to that moment.
        server_.Render = [this] { return metrics_.Render(); };
        QString error;
        // Port 0 lets the OS pick a free port, which Port() then reports.
        QVERIFY2(server_.Listen(QHostAddress::LocalHost, 0, error), qPrintable(error));
    }

    // The counters follow the events; the text format is Prometheus'.
    void countsEvents()
    {
        TFleetEvent scan;
        scan.Action = TFleetEvent::TAction::Scan;
        scan.Kind = QStringLiteral("connect");
        metrics_.Count(scan);
        metrics_.Count(scan);
        TFleetEvent syn;
        syn.Action = TFleetEvent::TAction::SensorScanStart;
        syn.Kind = QStringLiteral("SYN");
        metrics_.Count(syn);
        // An update with the same kind must leave the SYN count at 1, as the check on SYN below
        // expects.
        syn.Action = TFleetEvent::TAction::SensorScanUpdate; // not a new scan
        metrics_.Count(syn);
        TFleetEvent suppressed;
        suppressed.Action = TFleetEvent::TAction::ScansSuppressed;
        // A suppression event adds its Count (here 5), not 1.
        suppressed.Count = 5;
        metrics_.Count(suppressed);
        double held = 3;
        // The gauge is read through the lambda when the page is rendered, so the scrape below
        // reports 3.
        metrics_.AddGauge("harbinet_connections_held", "Connections held open.", [&held] { return held; });
        const QByteArray answer = Exchange("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
        QVERIFY2(answer.startsWith("HTTP/1.1 200 OK\r\n"), answer.left(200));
        QVERIFY(answer.contains("Content-Type: text/plain; version=0.0.4"));
        // The body starts after the blank line that ends the headers. The +4 skips the CRLF CRLF
        // itself.
        const QByteArray body = answer.mid(answer.indexOf("\r\n\r\n") + 4);
        // Content-Length must equal the number of bytes actually sent after the headers.
        QVERIFY(answer.contains("Content-Length: " + QByteArray::number(body.size()) + "\r\n"));
        // The leading newline ties each match to the start of a line, so a longer metric name with
        // the same ending cannot satisfy it.
        QVERIFY(body.contains("\nharbinet_scans_total{kind=\"connect\"} 2\n"));
        QVERIFY(body.contains("\nharbinet_scans_total{kind=\"SYN\"} 1\n"));
        QVERIFY(body.contains("\nharbinet_reports_suppressed_total 5\n"));
        QVERIFY(body.contains("# TYPE harbinet_connections_held gauge\nharbinet_connections_held 3\n"));
        QVERIFY(body.contains("\nprocess_resident_memory_bytes "));
        QVERIFY(body.contains("\nprocess_open_fds "));
        // Every sample line is "name[{labels}] number".
        for (const QByteArray &line : body.split('\n')) {
            if (line.isEmpty() || line.startsWith('#'))
                continue;
            bool ok = false;
            // The value is the text after the last space. For harbinet_scans_total{kind="connect"}
            // 2 that is "2", which parses as a double.
            line.mid(line.lastIndexOf(' ') + 1).toDouble(&ok);
            QVERIFY2(ok, line.constData());
        }
    }

    void badRequests_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("status");
        // Only GET on /metrics is served. Another path gives 404, another method 405, and bytes
        // that are not a request line give 400.
        QTest::newRow("other path") << QByteArray("GET / HTTP/1.1\r\n\r\n") << QByteArray("404");
        QTest::newRow("post") << QByteArray("POST /metrics HTTP/1.1\r\n\r\n") << QByteArray("405");
        QTest::newRow("garbage") << QByteArray("\x01\x02\x03\r\n\r\n") << QByteArray("400");
        // The header is never terminated and is 20000 bytes long, so the server must refuse it for
        // its size (431) rather than wait for its end.
        QTest::newRow("huge header") << QByteArray("GET /metrics HTTP/1.1\r\nX: ") + QByteArray(20000, 'a')
                                     << QByteArray("431");
    }
    void badRequests()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, status);
        const QByteArray answer = Exchange(request);
        QVERIFY2(answer.startsWith("HTTP/1.1 " + status), answer.left(100));
    }

    // Clients that connect and say nothing neither block a scrape nor stay
    // beyond the limit.
    void silentClientsDoNotBlock()
    {
        std::vector<std::unique_ptr<QTcpSocket>> silent;
        // Opening eight sockets more than MaxClients means at least eight must be refused.
        for (int i = 0; i < TMetricsServer::MaxClients + 8; ++i) {
            silent.push_back(std::make_unique<QTcpSocket>());
            silent.back()->connectToHost(QHostAddress::LocalHost, server_.Port());
        }
        // QTRY spins the event loop, which lets the server, on this same thread, accept or refuse.
        QTRY_VERIFY_WITH_TIMEOUT(server_.Refused() >= 8, 5000);
        QVERIFY(server_.Clients() <= TMetricsServer::MaxClients);
        // Past the deadline the silent ones are cut off and a scrape succeeds.
        QTRY_COMPARE_WITH_TIMEOUT(server_.Clients(), 0, TMetricsServer::RequestTimeoutMs + 5000);
        // A request in HTTP/1.0 is still answered with an HTTP/1.1 status line.
        QVERIFY(Exchange("GET /metrics HTTP/1.0\r\n\r\n").startsWith("HTTP/1.1 200"));
    }

    void parseListen_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("address");
        QTest::newRow("v4") << "127.0.0.1:9464" << true << "127.0.0.1";
        QTest::newRow("any") << "0.0.0.0:9464" << true << "0.0.0.0";
        // An empty host part defaults to loopback, not to all interfaces.
        QTest::newRow("loopback default") << ":9464" << true << "127.0.0.1";
        QTest::newRow("v6") << "[::1]:9464" << true << "::1";
        // Only literal addresses are accepted. Host names are refused.
        QTest::newRow("name") << "localhost:9464" << false << "";
        QTest::newRow("no port") << "127.0.0.1" << false << "";
        // 99999 does not fit in a 16-bit port.
        QTest::newRow("bad port") << "127.0.0.1:99999" << false << "";
    }
    void parseListen()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QHostAddress address;
        quint16 port = 0;
        QString error;
        QCOMPARE(TMetricsServer::ParseListen(text, address, port, error), valid);
        if (valid) {
            // QTEST compares against the "address" column of the current row.
            QTEST(address.toString(), "address");
            QCOMPARE(port, quint16(9464));
        }
    }
};

QTEST_GUILESS_MAIN(tst_MetricsServer)
#include "tst_metricsserver.moc"
