/*
 * Stress tests for the registry file. A separate registry_writer program, found next to the test
 * binary, saves to the file while the test watches what is on disk. CheckFile parses the file and
 * uses CheckList on each list key: Count must match the number of items, and each Item<k> must
 * read "<writer>:<save>:<k>" with every item from a single save. A writer's own list must also
 * agree with its Last value. The tests kill a writer at random moments, run two writers at once
 * while sampling the file, and plant a damaged file to see it kept aside.
 */
#include <csignal>
#include <map>
#include <random>
#include <string>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "platform/registry/RegistryFile.h"
#include "platform/registry/RegistryFormat.h"
#include "platform/registry/RegistryTree.h"

namespace {

std::string ReadFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

std::string Text(const reg::RegistryKey *key, const std::string &name)
{
    const reg::RegistryValue *v = key ? key->FindValue(name) : nullptr;
    // A missing key, a missing value or empty data all read as an empty string. Otherwise the
    // final byte of the data is dropped.
    if (!v || v->Data.empty())
        return {};
    return v->Data.substr(0, v->Data.size() - 1);
}

// Checks one list written by the writer: "Count" matches its items, every item
// comes from one and the same save, and nothing is left over from another.
// Gives "<writer>:<save>" of that save, or an error text starting with "!".
std::string CheckList(const reg::RegistryTree &tree, const std::string &section)
{
    const reg::RegistryKey *key = tree.Find({"Software", "durability", section});
    // A missing list key gives "", meaning nothing has been saved for that list yet, which is not
    // an error.
    if (!key)
        return "";
    // A missing Count is treated as -1 so that it fails the check below.
    const int count = std::stoi(Text(key, "Count").empty() ? "-1" : Text(key, "Count"));
    // The key must hold exactly Count items plus Count itself, so "3" needs 4 values. An item left
    // over from a longer save makes the number too large.
    if (count <= 0 || static_cast<int>(key->Values().size()) != count + 1)
        return "!" + section + ": Count " + std::to_string(count) + " with " +
               std::to_string(key->Values().size() - 1) + " items";
    std::string origin;
    for (int k = 0; k < count; ++k) {
        const std::string item = Text(key, "Item" + std::to_string(k));
        // Splits at the last colon. "A:17:2" gives the origin "A:17" and the index "2", which must
        // equal k.
        const size_t last = item.rfind(':');
        if (last == std::string::npos || item.substr(last + 1) != std::to_string(k))
            return "!" + section + ": bad item " + item;
        if (k == 0)
            origin = item.substr(0, last);
        else if (item.substr(0, last) != origin)
            return "!" + section + ": mixes " + origin + " and " + item;
    }
    return origin;
}

// The whole file must parse and hold whole saves only.
std::string CheckFile(const QString &path, const QStringList &writers)
{
    if (!QFile::exists(path))
        return ""; // nothing saved yet
    std::vector<reg::RegistryFormat::Problem> problems;
    const reg::RegistryTree tree = reg::RegistryFormat::Read(ReadFile(path), problems);
    // Only the first parse problem is reported, together with its line number.
    if (!problems.empty())
        return "!line " + std::to_string(problems.front().Line) + ": " + problems.front().Reason;
    const std::string shared = CheckList(tree, "Shared.List");
    if (!shared.empty() && shared[0] == '!')
        return shared;
    for (const QString &w : writers) {
        const std::string id = w.toStdString();
        const std::string own = CheckList(tree, "W" + id + ".List");
        if (!own.empty() && own[0] == '!')
            return own;
        const reg::RegistryKey *values = tree.Find({"Software", "durability", "W" + id});
        const std::string last = Text(values, "Last");
        // The writer's own list and its "Last" come from the same save.
        if (own.empty() != last.empty() || (!own.empty() && own != id + ":" + last))
            return "!writer " + id + ": list from " + own + " but Last " + last;
    }
    return "";
}

} // namespace

class tst_RegistryDurability : public QObject {
    Q_OBJECT

    QTemporaryDir *dir_ = nullptr;
    QString file_;

    QString Writer() const { return QCoreApplication::applicationDirPath() + "/registry_writer"; }

    void StartWriter(QProcess &p, const QString &id, int saves)
    {
        p.setProgram(Writer());
        // The arguments are the writer id and the number of saves to make.
        p.setArguments({id, QString::number(saves)});
        p.start();
        QVERIFY2(p.waitForStarted(10000), qPrintable(p.errorString()));
    }

private Q_SLOTS:
    void init()
    {
        dir_ = new QTemporaryDir;
        QVERIFY(dir_->isValid());
        qputenv("XDG_CONFIG_HOME", dir_->path().toUtf8());
        // Computed after XDG_CONFIG_HOME is set, since the path depends on it.
        file_ = QString::fromStdString(reg::RegistryFile::Path());
        QVERIFY(QFile::exists(Writer()));
    }
    void cleanup() { delete dir_; }

    // A writer killed at any moment leaves the last whole save behind.
    void killedInTheMiddleOfSaves()
    {
        // A fixed seed makes the kill points the same on every run.
        std::mt19937 random(12345);
        for (int round = 0; round < 25; ++round) {
            QProcess writer;
            StartWriter(writer, "A", 1000000);
            // random() % 12 is between 0 and 11, so the writer is killed after 1 to 12 lines of
            // output.
            const int wanted = 1 + static_cast<int>(random() % 12);
            int seen = 0;
            QByteArray out;
            while (seen < wanted) {
                QVERIFY2(writer.waitForReadyRead(30000), "the writer stopped saving");
                out += writer.readAllStandardOutput();
                // Newlines are counted over all output so far, because one read can deliver
                // several lines or part of one.
                seen = static_cast<int>(out.count('\n'));
            }
            ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
            QVERIFY(writer.waitForFinished(30000));
            // CrashExit confirms that the writer was killed rather than ending by itself.
            QCOMPARE(writer.exitStatus(), QProcess::CrashExit);
            const std::string problem = CheckFile(file_, {"A"});
            QVERIFY2(problem.empty(), problem.c_str());
            // After each kill, the file still holds at least one whole list from the writer.
            QVERIFY(!CheckList(reg::RegistryFile::Load(), "WA.List").empty());
        }
        // No "bad-" copy was made, so no kill ever left a file that a later writer judged damaged.
        QVERIFY(QDir(dir_->path() + "/harbinet").entryList({"registry.reg.bad-*"}).isEmpty());
    }

    // Two programs saving at the same time: neither loses a value of the
    // other, and no list ever mixes two saves.
    void twoWritersLoseNothing()
    {
        const int saves = 200;
        QProcess a, b;
        StartWriter(a, "A", saves);
        StartWriter(b, "B", saves);
        // Whatever is on disk at any moment is whole.
        QDeadlineTimer deadline(180000);
        while (a.state() != QProcess::NotRunning || b.state() != QProcess::NotRunning) {
            QProcess &running = a.state() != QProcess::NotRunning ? a : b;
            // Waiting 5 ms on whichever writer is still running lets the file be sampled often
            // while saves are in progress.
            running.waitForFinished(5);
            const std::string problem = CheckFile(file_, {"A", "B"});
            QVERIFY2(problem.empty(), problem.c_str());
            QVERIFY2(!deadline.hasExpired(), "the writers did not finish");
        }
        QCOMPARE(a.exitCode(), 0);
        QCOMPARE(b.exitCode(), 0);
        const std::string problem = CheckFile(file_, {"A", "B"});
        QVERIFY2(problem.empty(), problem.c_str());
        const reg::RegistryTree tree = reg::RegistryFile::Load();
        for (const std::string &id : {std::string("A"), std::string("B")}) {
            const reg::RegistryKey *key = tree.Find({"Software", "durability", "W" + id});
            QVERIFY(key);
            // Every save of both writers must still be "done", so neither writer wrote out a tree
            // that had lost the other's values.
            for (int n = 0; n < saves; ++n)
                QVERIFY2(Text(key, "Save" + std::to_string(n)) == "done",
                         (id + " lost save " + std::to_string(n)).c_str());
            QCOMPARE(Text(key, "Last"), std::to_string(saves - 1));
            QCOMPARE(CheckList(tree, "W" + id + ".List"), id + ":" + std::to_string(saves - 1));
        }
    }

    // A damaged file: the writer starts from what parsed, keeps the original aside.
    void damagedFileIsKeptAside()
    {
        // The folder is created here because the damaged file is written before any writer has
        // run.
        QDir().mkpath(dir_->path() + "/harbinet");
        // The file starts with valid content, then has control bytes and an unterminated string.
        const std::string damaged = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\durability\\Keep]\n\"x\"=\"1\"\n"
                                    "\x01\x02garbage\xff\n\"y\"=\"trunc";
        {
            QFile f(file_);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(damaged.data(), static_cast<qint64>(damaged.size()));
        }
        QProcess writer;
        StartWriter(writer, "A", 1);
        QVERIFY(writer.waitForFinished(30000));
        QCOMPARE(writer.exitCode(), 0);
        const QByteArray err = writer.readAllStandardError();
        const QStringList kept = QDir(dir_->path() + "/harbinet").entryList({"registry.reg.bad-*"});
        QCOMPARE(kept.size(), 1);
        // The writer names the kept copy on its standard error.
        QVERIFY2(err.contains(kept.first().toUtf8()), err.constData());
        // The kept copy is byte for byte the damaged file.
        QCOMPARE(ReadFile(dir_->path() + "/harbinet/" + kept.first()), damaged);
        const reg::RegistryTree tree = reg::RegistryFile::Load();
        // A value parsed before the damaged part survives in the file the writer saved.
        QCOMPARE(Text(tree.Find({"Software", "durability", "Keep"}), "x"), std::string("1"));
        QCOMPARE(CheckFile(file_, {"A"}), std::string());
    }
};

// Uses a QCoreApplication, because these tests need no GUI.
QTEST_GUILESS_MAIN(tst_RegistryDurability)
#include "tst_registrydurability.moc"
