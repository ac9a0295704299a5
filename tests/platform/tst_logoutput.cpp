/*
 * Tests the log writer in logout: timestamps with the local UTC offset, escaping of control bytes,
 * and the syslog-style priority prefix that is added only when the stream written is the one
 * JOURNAL_STREAM names. Each row pins TZ or sets JOURNAL_STREAM itself, and cleanup puts TZ back
 * and unsets JOURNAL_STREAM so neither leaks into the next row. The journal test writes through a
 * second stdio stream on a temporary file and reads the bytes back after closing it.
 */
#include <cstdio>
#include <ctime>

#include <sys/stat.h>

#include <QFile>
#include <QTemporaryFile>
#include <QTest>

#include "platform/LogOutput.h"

namespace {

// The "<device>:<inode>" that names the file as a journal stream.
QByteArray StreamId(const QString &path)
{
    struct stat st {};
    // Gives an empty id when stat fails; both numbers are printed as unsigned decimals in the
    // device:inode form that JOURNAL_STREAM uses.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return QByteArray::number(quint64(st.st_dev)) + ':' + QByteArray::number(quint64(st.st_ino));
}

void SetZone(const QByteArray &zone)
{
    // TZ here takes POSIX rules, where the sign is inverted: CET-1 is one hour east of UTC.
    qputenv("TZ", zone);
    tzset();
}

} // namespace

class tst_LogOutput : public QObject {
    Q_OBJECT

    QByteArray savedZone_;

private Q_SLOTS:
    void initTestCase() { savedZone_ = qgetenv("TZ"); }
    void cleanup()
    {
        SetZone(savedZone_);
        qunsetenv("JOURNAL_STREAM");
    }

    void timestamp_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<qint64>("msecsSinceEpoch");
        QTest::addColumn<QString>("stamp");
        // 2026-12-12T18:40:01.123Z
        const qint64 t = 1797100801123;
        QTest::newRow("UTC") << QByteArray("UTC0") << t << "2026-12-12T18:40:01.123+00:00";
        QTest::newRow("east") << QByteArray("CET-1") << t << "2026-12-12T19:40:01.123+01:00";
        // NST3:30 is 3:30 west of UTC, so 18:40:01.123 UTC becomes 15:10:01.123 with the offset
        // written as -03:30.
        QTest::newRow("west, half hour") << QByteArray("NST3:30") << t << "2026-12-12T15:10:01.123-03:30";
        // NPT-5:45 adds 5:45 and crosses midnight, giving 00:25:01.123 on the next day.
        QTest::newRow("quarter hour") << QByteArray("NPT-5:45") << t << "2026-12-13T00:25:01.123+05:45";
        // Milliseconds are printed even when they are zero, as .000.
        QTest::newRow("whole second") << QByteArray("UTC0") << qint64(1797100801000) << "2026-12-12T18:40:01.000+00:00";
    }

    void timestamp()
    {
        QFETCH(QByteArray, zone);
        QFETCH(qint64, msecsSinceEpoch);
        QFETCH(QString, stamp);
        SetZone(zone);
        const QDateTime time = QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, Qt::UTC);
        QCOMPARE(QString::fromStdString(logout::Timestamp(time)), stamp);
    }

    void escape_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("escaped");
        QTest::newRow("plain") << QByteArray("*User has hit port 60*") << QByteArray("*User has hit port 60*");
        // Control bytes become \x followed by two lowercase hex digits, so a line feed turns into
        // \x0a and a carriage return into \x0d.
        QTest::newRow("line ends") << QByteArray("a\nb\r\n") << QByteArray("a\\x0ab\\x0d\\x0a");
        // Delete, 0x7f, is escaped as well, while printable ASCII such as [ passes as it is.
        QTest::newRow("tab, escape, delete") << QByteArray("\t\x1b[31m\x7f") << QByteArray("\\x09\\x1b[31m\\x7f");
        // The two bytes of a UTF-8 character pass untouched.
        QTest::newRow("UTF-8 kept") << QByteArray("\xc3\xa9") << QByteArray("\xc3\xa9");
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }

    void escape()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, escaped);
        QCOMPARE(QByteArray::fromStdString(logout::Escape(text.toStdString())), escaped);
    }

    void journalStream_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<bool>("journal");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("not set") << QByteArray() << false << QByteArray("*** Port Scan detected! ***\nsecond line\n");
        // self is replaced in the test by the temporary file's own device:inode, so only this row
        // names the stream really written; <3> and <4> are the syslog levels for error and
        // warning.
        QTest::newRow("names the file") << QByteArray("self") << true
                                        << QByteArray("<3>*** Port Scan detected! ***\n<3>second line\n");
        QTest::newRow("another stream") << QByteArray("1:2") << false
                                        << QByteArray("*** Port Scan detected! ***\nsecond line\n");
        // self-x becomes a real id followed by extra text, which must not count as a match.
        QTest::newRow("malformed") << QByteArray("self-x") << false
                                   << QByteArray("*** Port Scan detected! ***\nsecond line\n");
    }

    // The priority prefix goes only to the stream the variable names.
    void journalStream()
    {
        QFETCH(QByteArray, variable);
        QFETCH(bool, journal);
        QFETCH(QByteArray, expected);
        QTemporaryFile file;
        QVERIFY(file.open());
        variable.replace("self", StreamId(file.fileName()));
        // The not set row leaves the variable out, relying on cleanup having removed it after the
        // previous row.
        if (!variable.isEmpty())
            qputenv("JOURNAL_STREAM", variable);
        // Opens the temporary file's path a second time, so this stream has the same device and
        // inode that StreamId reported.
        std::FILE *stream = std::fopen(QFile::encodeName(file.fileName()).constData(), "w");
        QVERIFY(stream);
        QCOMPARE(logout::IsJournal(fileno(stream)), journal);
        // WriteMessage puts the prefix on each line of a multi-line message, while WriteLine
        // writes one timestamped line with its line feed escaped.
        logout::WriteMessage(stream, logout::Priority::Error, "*** Port Scan detected! ***\nsecond line");
        logout::WriteLine(stream, logout::Priority::Warning, "one\nevent");
        // fclose flushes the stream before the file is read back through QTemporaryFile.
        std::fclose(stream);
        const QList<QByteArray> lines = file.readAll().split('\n');
        // Three written lines plus the empty piece after the last line feed make four.
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[0] + '\n' + lines[1] + '\n', expected);
        // The third line starts with the timestamp, whose first digit is checked as 2, behind the
        // <4> prefix when the stream is the journal.
        QVERIFY2(lines[2].startsWith(journal ? "<4>2" : "2"), lines[2].constData());
        QVERIFY2(lines[2].endsWith(" one\\x0aevent"), lines[2].constData());
    }
};

QTEST_GUILESS_MAIN(tst_LogOutput)
#include "tst_logoutput.moc"
