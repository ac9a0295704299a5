/*
 * Tests TEventFormat and TSyslogTarget::Parse. TEventFormat turns a TFleetEvent into a one-line
 * JSON document with ECS field names, or into an RFC 5424 syslog message. TSyslogTarget::Parse
 * reads a collector address. SensorScan builds a started SYN scan through
 * TFleetEvent::FromScanEvent, as sensor events reach the formatter, and Origin supplies the host
 * name and the number written in the process id field. The tests parse the JSON back, match syslog
 * bytes, and check the timestamp layout, the severity per action, truncation to MaxSyslogBytes and
 * each accepted and rejected target form.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>
#include <QTimeZone>

#include <time.h>

#include "events/TEventFormat.h"
#include "events/TSyslogTarget.h"
#include "sensor/TScanEvent.h"

class tst_EventFormat : public QObject {
    Q_OBJECT

private:
    static TFleetEvent SensorScan()
    {
        TScanEvent scan;
        scan.Phase = TScanEvent::TPhase::Started;
        scan.Kind = TScanEvent::TKind::Syn;
        scan.Id = 17;
        TSensorAddress::Parse("203.0.113.9", scan.Source);
        TSensorAddress::Parse("192.0.2.1", scan.Destination);
        scan.PortCount = 1000;
        scan.FirstPorts = {21, 22, 23};
        scan.FirstPortCount = 3;
        // FirstMs ends in 123 ms, which the JSON event.start must keep.
        scan.FirstMs = 1'700'000'000'123;
        scan.LastMs = 1'700'000'001'456;
        TFleetEvent event =
            TFleetEvent::FromScanEvent(scan, QStringLiteral("SYN scan from 203.0.113.9"), QStringLiteral("run1"));
        // The event time carries a +01:00 zone.
        event.Time = QDateTime::fromMSecsSinceEpoch(1'700'000'002'000, QTimeZone(3600));
        return event;
    }
    static TEventFormat::TOrigin Origin() { return {QStringLiteral("host-a"), 4242}; }

private Q_SLOTS:
    // Every field of a sensor scan survives a JSON parser, under its ECS name.
    void jsonCarriesEveryField()
    {
        const QByteArray line = TEventFormat::Json(SensorScan(), Origin());
        QVERIFY(!line.contains('\n'));
        QJsonParseError error{};
        const QJsonObject o = QJsonDocument::fromJson(line, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        // The expected value formats the same instant in local time, so @timestamp does not follow
        // the +01:00 zone the event carried.
        QCOMPARE(o[u"@timestamp"].toString(),
                 TEventFormat::Timestamp(QDateTime::fromMSecsSinceEpoch(1'700'000'002'000)));
        QCOMPARE(o[u"event"][u"action"].toString(), QStringLiteral("sensor-scan-start"));
        QCOMPARE(o[u"event"][u"kind"].toString(), QStringLiteral("alert"));
        QCOMPARE(o[u"event"][u"severity"].toInt(), 4);
        QVERIFY(o[u"event"][u"start"].toString().contains(QStringLiteral(".123")));
        QCOMPARE(o[u"host"][u"hostname"].toString(), QStringLiteral("host-a"));
        QCOMPARE(o[u"source"][u"ip"].toString(), QStringLiteral("203.0.113.9"));
        QCOMPARE(o[u"destination"][u"ip"].toString(), QStringLiteral("192.0.2.1"));
        QVERIFY(!o[u"destination"].toObject().contains(u"port")); // many ports: the list says which
        const QJsonObject scan = o[u"harbinet"][u"scan"].toObject();
        // The scan id joins the run name and the sensor's scan Id: run1 and 17 give
        // run1-sensor-17.
        QCOMPARE(scan[u"id"].toString(), QStringLiteral("run1-sensor-17"));
        QCOMPARE(scan[u"kind"].toString(), QStringLiteral("SYN"));
        QCOMPARE(scan[u"port_count"].toInt(), 1000);
        QCOMPARE(scan[u"ports"].toArray(), (QJsonArray{21, 22, 23}));
        QCOMPARE(o[u"message"].toString(), QStringLiteral("SYN scan from 203.0.113.9"));
    }

    void timestamp_data()
    {
        QTest::addColumn<int>("offsetSeconds");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("utc") << 0 << QStringLiteral("+00:00");
        QTest::newRow("east") << 5 * 3600 + 1800 << QStringLiteral("+05:30");
        QTest::newRow("west") << -(3 * 3600) << QStringLiteral("-03:00");
    }
    // Milliseconds and the offset, as RFC 5424 and RFC 3339 want them.
    void timestamp()
    {
        QFETCH(int, offsetSeconds);
        QFETCH(QString, suffix);
        // POSIX TZ counts hours west of UTC, so the sign is inverted. An offset of 19800 s becomes
        // UTC-5:30 and must give +05:30; -10800 becomes UTC+3:0 and must give -03:00.
        qputenv("TZ", QByteArray("UTC") + (offsetSeconds <= 0 ? "+" : "-") +
                          QByteArray::number(qAbs(offsetSeconds) / 3600) + ':' +
                          QByteArray::number(qAbs(offsetSeconds) % 3600 / 60));
        // tzset makes the C library read the changed TZ; the same is done after unsetting it so
        // later tests see the usual zone.
        tzset();
        // The instant ends in 7 ms, which must appear as .007.
        const QString stamp = TEventFormat::Timestamp(QDateTime::fromMSecsSinceEpoch(1'700'000'000'007));
        qunsetenv("TZ");
        tzset();
        QVERIFY2(
            QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.007[+-]\\d\\d:\\d\\d$"))
                .match(stamp)
                .hasMatch(),
            qPrintable(stamp));
        QVERIFY2(stamp.endsWith(suffix), qPrintable(stamp));
    }

    // RFC 5424: PRI (security facility), version, header fields, one SD
    // element with escaped values, the text; never a raw line end.
    void syslogMessage()
    {
        TFleetEvent event;
        event.Action = TFleetEvent::TAction::Scan;
        event.Time = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
        event.SourceIp = QStringLiteral("192.0.2.7");
        event.SourceDomain = QStringLiteral("evil\"]\\.example");
        event.Ports = {6};
        event.PortCount = 1;
        event.Kind = QStringLiteral("connect");
        event.Message = QStringLiteral("*** Port Scan detected! ***\nsecond line");
        // The space in the host name is not allowed in the header field and shows up below as an
        // underscore.
        const QByteArray message = TEventFormat::Syslog(event, {QStringLiteral("my host"), 99});
        const QByteArray stamp = TEventFormat::Timestamp(event.Time).toLatin1();
        // PRI 36 is the facility times eight plus the severity: 4 * 8 + 4 for a scan.
        QVERIFY2(message.startsWith("<36>1 " + stamp + " my_host harbinet 99 scan [harbinet@32473 "), message);
        QVERIFY(message.contains(" event.action=\"scan\""));
        QVERIFY(message.contains(" source.ip=\"192.0.2.7\""));
        // Inside a parameter value, the quote, the closing bracket and the backslash each get a
        // backslash.
        QVERIFY(message.contains(" source.domain=\"evil\\\"\\]\\\\.example\""));
        QVERIFY(message.contains(" destination.port=\"6\""));
        // The newline in the text is written as the four characters \x0a.
        QVERIFY(message.endsWith("] *** Port Scan detected! ***\\x0asecond line"));
        QVERIFY(!message.contains('\n'));
    }

    // A digest entry: a probe with its source, destination and ports, no scan
    // id to tie it to, and how much its digest left out.
    void probeDigestEntry()
    {
        TScanEvent probe;
        probe.Phase = TScanEvent::TPhase::Probed;
        probe.Kind = TScanEvent::TKind::Syn;
        TSensorAddress::Parse("198.51.100.7", probe.Source);
        TSensorAddress::Parse("192.0.2.1", probe.Destination);
        probe.PortCount = 1;
        probe.FirstPorts = {22};
        probe.FirstPortCount = 1;
        probe.FirstMs = probe.LastMs = 1'700'000'000'000;
        // Count is how many probes the digest left out; it appears as probes_omitted.
        probe.Count = 12;
        TFleetEvent event = TFleetEvent::FromScanEvent(probe, QStringLiteral("below"), QStringLiteral("run1"));
        event.Time = QDateTime::fromMSecsSinceEpoch(1'700'000'002'000);
        QCOMPARE(event.Action, TFleetEvent::TAction::Probe);
        const QJsonObject o = QJsonDocument::fromJson(TEventFormat::Json(event, Origin())).object();
        QCOMPARE(o[u"event"][u"action"].toString(), QStringLiteral("probe"));
        QCOMPARE(o[u"source"][u"ip"].toString(), QStringLiteral("198.51.100.7"));
        // A single port is written as destination.port, unlike the scan with 1000 ports.
        QCOMPARE(o[u"destination"][u"port"].toInt(), 22);
        QVERIFY(!o[u"harbinet"][u"scan"].toObject().contains(u"id"));
        QCOMPARE(o[u"harbinet"][u"probes_omitted"].toInt(), 12);
        const QByteArray line = TEventFormat::Syslog(event, Origin());
        QVERIFY2(line.contains(" harbinet.probes_omitted=\"12\"") && !line.contains("harbinet.scan.id"), line);
    }

    void syslogSeverity_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<int>("pri");
        // Each PRI is facility 4 times 8 plus the severity: error 3, flood 4, notice and probe 6.
        QTest::newRow("error") << int(TFleetEvent::TAction::Error) << 4 * 8 + 3;
        QTest::newRow("flood") << int(TFleetEvent::TAction::Flood) << 4 * 8 + 4;
        QTest::newRow("notice") << int(TFleetEvent::TAction::Notice) << 4 * 8 + 6;
        QTest::newRow("probe") << int(TFleetEvent::TAction::Probe) << 4 * 8 + 6;
    }
    void syslogSeverity()
    {
        QFETCH(int, action);
        QFETCH(int, pri);
        TFleetEvent event;
        event.Action = static_cast<TFleetEvent::TAction>(action);
        event.Time = QDateTime::currentDateTime();
        QVERIFY(TEventFormat::Syslog(event, Origin()).startsWith('<' + QByteArray::number(pri) + ">1 "));
    }

    // A long text is cut to the size receivers must accept, on a character
    // boundary; the header and fields stay whole.
    void syslogLongTextIsCut()
    {
        TFleetEvent event = SensorScan();
        // 3000 copies of U+00E9 take 6000 UTF-8 bytes, two per character, far beyond the limit.
        event.Message = QString(3000, QChar(0x00e9));
        const QByteArray message = TEventFormat::Syslog(event, Origin());
        QVERIFY(message.size() <= TEventFormat::MaxSyslogBytes);
        // Cutting only between characters can leave at most one byte of the limit unused, because
        // each character here is two bytes.
        QVERIFY(message.size() > TEventFormat::MaxSyslogBytes - 2);
        QVERIFY(message.contains("harbinet.scan.id=\"run1-sensor-17\""));
        QVERIFY(QString::fromUtf8(message).toUtf8() == message); // no broken sequence
        // OctetCounted prefixes the byte length and a space, so abc becomes 3 abc.
        QCOMPARE(TEventFormat::OctetCounted("abc"), QByteArray("3 abc"));
    }

    void target_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("tls");
        QTest::newRow("name") << "collector.example" << true << "collector.example" << 514 << false;
        QTest::newRow("port") << "10.0.0.1:1514" << true << "10.0.0.1" << 1514 << false;
        QTest::newRow("tls") << "tls://logs.example" << true << "logs.example" << 6514 << true;
        QTest::newRow("tls port") << "tls://logs.example:7000" << true << "logs.example" << 7000 << true;
        // An IPv6 address must be bracketed, and the brackets are dropped from Host; a bare or
        // unclosed one is rejected.
        QTest::newRow("v6") << "[fd00::1]:514" << true << "fd00::1" << 514 << false;
        QTest::newRow("empty") << "" << false << "" << 0 << false;
        QTest::newRow("empty port") << "host:" << false << "" << 0 << false;
        // Port 0 and port 65536 are both rejected, as is an empty port after the colon.
        QTest::newRow("port 0") << "host:0" << false << "" << 0 << false;
        QTest::newRow("port big") << "host:65536" << false << "" << 0 << false;
        QTest::newRow("bare v6") << "fd00::1" << false << "" << 0 << false;
        QTest::newRow("space") << "a b:514" << false << "" << 0 << false;
        QTest::newRow("slash") << "host/path" << false << "" << 0 << false;
        QTest::newRow("unclosed") << "[fd00::1:514" << false << "" << 0 << false;
    }
    void target()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        TSyslogTarget target;
        QString error;
        QCOMPARE(TSyslogTarget::Parse(text, target, error), valid);
        if (!valid) {
            // Every rejected text comes with an error message.
            QVERIFY(!error.isEmpty());
            return;
        }
        QTEST(target.Host, "host");
        QTEST(int(target.Port), "port");
        QTEST(target.Tls, "tls");
    }
};

QTEST_GUILESS_MAIN(tst_EventFormat)
#include "tst_eventformat.moc"
