/*
 * Checks AtomicFile::Replace and AtomicFile::Read in a temporary folder that init empties before
 * each test. Replace writes through a ".tmp" sibling. Afterwards the target holds either the new
 * text or its old state, no temporary remains, nothing is written through a link at the temporary
 * name, and the file has mode 0600. Read treats a missing file as empty, refuses folders and FIFOs
 * with a message, and returns exactly the bytes Replace wrote.
 */
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "platform/AtomicFile.h"

namespace {

std::string Contents(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened reads as "<unreadable>", so the comparison fails instead of
    // matching an empty expected text.
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("<unreadable>");
}

void Put(const QString &path, const std::string &text)
{
    QFile f(path);
    // QVERIFY and QCOMPARE return only from Put, so the failure is recorded and the calling test
    // keeps running.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(text.data(), qint64(text.size())), qint64(text.size()));
}

// More than one read or write call's worth, with bytes text handling might drop.
std::string LargeText()
{
    std::string text;
    for (int i = 0; text.size() < 200000; ++i)
        text += std::string("line ") + std::to_string(i) + '\0' + "\r\n";
    return text;
}

} // namespace

class tst_AtomicFile : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    QString At(const QString &name) const { return dir_.path() + '/' + name; }

private Q_SLOTS:
    void init()
    {
        // One QTemporaryDir serves every test, so hidden entries, system entries and whole
        // subfolders are removed to give each test an empty folder.
        QVERIFY(dir_.isValid());
        for (const QString &name :
             QDir(dir_.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot))
            QVERIFY(QFileInfo(At(name)).isDir() ? QDir(At(name)).removeRecursively() : QFile::remove(At(name)));
    }

    void replace_data()
    {
        QTest::addColumn<QString>("before");    // "" no file, "<dir>" a folder, else the old text
        // The existing temporary stands in for what an interrupted or hostile run leaves at the
        // ".tmp" name; Replace must succeed over each kind.
        QTest::addColumn<QString>("temporary"); // what already has the temporary name: "", "file", "link", "fifo"
        QTest::addColumn<std::string>("text");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("new file") << QString() << "" << std::string("[S]\na=1\n") << true;
        QTest::newRow("replaces") << QStringLiteral("old\n") << "" << std::string("new\n") << true;
        QTest::newRow("to empty") << QStringLiteral("old\n") << "" << std::string() << true;
        QTest::newRow("large") << QStringLiteral("old\n") << "" << LargeText() << true;
        QTest::newRow("temporary left by a crash") << QStringLiteral("old\n") << "file" << std::string("new\n") << true;
        QTest::newRow("temporary is a link") << QStringLiteral("old\n") << "link" << std::string("new\n") << true;
        QTest::newRow("temporary is a FIFO") << QStringLiteral("old\n") << "fifo" << std::string("new\n") << true;
        QTest::newRow("a folder in the way") << QStringLiteral("<dir>") << "" << std::string("new\n") << false;
    }

    // The file holds the new text or is left as it was; no temporary stays,
    // and nothing outside is written through a link.
    void replace()
    {
        QFETCH(QString, before);
        QFETCH(QString, temporary);
        QFETCH(std::string, text);
        QFETCH(bool, replaced);
        const QString path = At("settings.ini");
        const QString outside = At("someone else's file");
        Put(outside, "theirs\n");
        if (before == QLatin1String("<dir>"))
            QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("settings.ini/inside")));
        else if (!before.isEmpty())
            Put(path, before.toStdString());
        if (temporary == QLatin1String("file")) {
            // As a writer killed half way leaves it.
            Put(path + ".tmp", "half written");
            QVERIFY(QFile::setPermissions(path + ".tmp", QFile::ReadOwner | QFile::WriteOwner));
        } else if (temporary == QLatin1String("link")) {
            // A link at the temporary name points at the outside file, which must still hold
            // "theirs\n" afterwards.
            QVERIFY(QFile::link(outside, path + ".tmp"));
        } else if (temporary == QLatin1String("fifo")) {
            // Opening a FIFO for writing would block until a reader appears.
            QCOMPARE(::mkfifo(QFile::encodeName(path + ".tmp").constData(), 0600), 0);
        }

        std::string error;
        QCOMPARE(AtomicFile::Replace(path.toStdString(), text, error), replaced);
        // A dangling link does not count as existing for QFile::exists, so the link check is made
        // separately.
        QVERIFY(!QFile::exists(path + ".tmp") && !QFileInfo(path + ".tmp").isSymLink());
        QCOMPARE(Contents(outside), std::string("theirs\n"));
        if (replaced) {
            QVERIFY(!QFileInfo(path).isSymLink());
            QVERIFY2(error.empty(), error.c_str());
            QCOMPARE(Contents(path), text);
            // Settings are the user's alone, whatever the umask.
            struct stat st {};
            QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
            QCOMPARE(st.st_mode & 0777, 0600u);
        } else {
            // When the target is a folder, the error names the target and gives the system's
            // reason, and the folder's contents survive.
            QCOMPARE(error, "cannot replace " + path.toStdString() + ": Is a directory");
            QVERIFY(QFileInfo(path + "/inside").isDir());
        }
    }

    void missingFolderIsReported()
    {
        const std::string path = At("no/such/folder/settings.ini").toStdString();
        std::string error;
        QVERIFY(!AtomicFile::Replace(path, "x", error));
        // A missing parent folder is reported against the temporary's path, and no part of that
        // folder path is created.
        QCOMPARE(error, "cannot create " + path + ".tmp: No such file or directory");
        QVERIFY(!QFileInfo::exists(At("no")));
    }

    void read_data()
    {
        QTest::addColumn<QString>("before"); // "" no file, "<dir>" a folder, "<fifo>" a FIFO, else the text held
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QString>("why"); // the end of the error
        QTest::newRow("missing reads as empty") << QString() << true << "";
        QTest::newRow("empty") << QStringLiteral("") << true << "";
        QTest::newRow("text") << QStringLiteral("[S]\r\na=1\r\n") << true << "";
        QTest::newRow("a folder") << QStringLiteral("<dir>") << false << ": it is a folder, not a regular file";
        // Opening it for good would wait for a writer that never comes.
        QTest::newRow("a FIFO") << QStringLiteral("<fifo>") << false << ": it is a FIFO, not a regular file";
    }

    void read()
    {
        QFETCH(QString, before);
        QFETCH(bool, readable);
        QFETCH(QString, why);
        const QString path = At("settings.ini");
        if (before == QLatin1String("<dir>"))
            QVERIFY(QDir(dir_.path()).mkdir(QStringLiteral("settings.ini")));
        else if (before == QLatin1String("<fifo>"))
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (!before.isNull())
            Put(path, before.toStdString());

        // The text starts as "stale", so a successful Read must overwrite it and a failed one must
        // clear it.
        std::string text = "stale", error;
        QCOMPARE(AtomicFile::Read(path.toStdString(), text, error), readable);
        if (readable) {
            QCOMPARE(text, before.toStdString());
            QVERIFY2(error.empty(), error.c_str());
        } else {
            QCOMPARE(text, std::string());
            QCOMPARE(error, "cannot read " + path.toStdString() + why.toStdString());
        }
    }

    // What Replace writes, Read gives back byte for byte.
    void readsWhatWasWritten()
    {
        const std::string path = At("large").toStdString();
        std::string error, text;
        QVERIFY2(AtomicFile::Replace(path, LargeText(), error), error.c_str());
        QVERIFY2(AtomicFile::Read(path, text, error), error.c_str());
        QCOMPARE(text, LargeText());
    }
};

QTEST_MAIN(tst_AtomicFile)
#include "tst_atomicfile.moc"
