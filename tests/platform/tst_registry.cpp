/*
 * Drives the Windows registry calls in reg against a text store in REGEDIT4 format that
 * RegistryFile keeps under XDG_CONFIG_HOME, checking both the exact bytes on disk and the values
 * read back. init points XDG_CONFIG_HOME at a fresh temporary folder for each test, so every test
 * starts without a file. Changes are grouped by RegistryTransaction, and the tests show that reads
 * see the file as it was when the transaction began and that the file is written only at its end,
 * merged with what other writers stored meanwhile. The rest covers return codes, hand-edited,
 * damaged, oversized and hostile files, and rereading only after a change.
 */
#include <algorithm>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "platform/registry/Registry.h"
#include "platform/registry/RegistryFile.h"
#include "platform/registry/RegistryFormat.h"
#include "platform/registry/RegistryTransaction.h"
#include "support/OutputCapture.h"

using namespace reg;

namespace {

// Returns an empty string when the file can't be opened, so a missing file reads the same as an
// empty one.
std::string ReadFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll().toStdString();
}

void WriteFile(const QString &path, const std::string &bytes)
{
    // Creates the parent folders first, since tests may write the settings file before the store
    // has made its folder; QVERIFY here only leaves this helper, but the failure is still recorded
    // for the running test.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes.data(), static_cast<qint64>(bytes.size())), static_cast<qint64>(bytes.size()));
}

HKEY Create(const char *path)
{
    HKEY key = 0;
    DWORD disposition = 0;
    // Opens or creates the key under HKEY_CURRENT_USER with full access and returns 0 on any
    // failure; the disposition is not passed back.
    const LONG rc = RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                    nullptr, &key, &disposition);
    return rc == ERROR_SUCCESS ? key : 0;
}

LONG Set(HKEY key, const char *name, DWORD type, const std::string &data)
{
    // The byte count is the string's size, so the caller decides whether a terminating null is
    // stored: Sz adds one, while a plain literal such as ab stores two bytes without it.
    return RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE *>(data.data()),
                          static_cast<DWORD>(data.size()));
}

// Sets the file's modification time the given number of seconds back.
void Age(const QString &path, int seconds)
{
    // times[0] is the access time and times[1] the modification time; both are set to now minus
    // the given seconds.
    timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

std::string Sz(const std::string &text)
{
    // Appends the one null that terminates string data, so Sz("7") is two bytes and Sz("") is one.
    return text + std::string(1, '\0');
}

// Reads a value's type and bytes through the API; type REG_NONE-1 when missing.
std::pair<DWORD, std::string> Get(const char *keyPath, const char *name)
{
    HKEY key = 0;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {~0u, {}};
    DWORD type = 0, size = 0;
    std::pair<DWORD, std::string> out{~0u, {}};
    // Asks for the size first with no buffer, then reads into a string of that size; the pair
    // keeps ~0u as its type if the key can't be opened or either query fails.
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        std::string data(size, '\0');
        if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE *>(data.data()), &size) == ERROR_SUCCESS)
            out = {type, data};
    }
    RegCloseKey(key);
    return out;
}

} // namespace

class tst_Registry : public QObject {
    Q_OBJECT

    QTemporaryDir *dir_ = nullptr;
    QString file_;

private Q_SLOTS:
    void init()
    {
        // Each test gets its own folder, deleted again in cleanup, and the store's path must
        // resolve inside it through XDG_CONFIG_HOME.
        dir_ = new QTemporaryDir;
        QVERIFY(dir_->isValid());
        qputenv("XDG_CONFIG_HOME", dir_->path().toUtf8());
        file_ = dir_->path() + "/harbinet/registry.reg";
        QCOMPARE(QString::fromStdString(RegistryFile::Path()), file_);
    }
    void cleanup() { delete dir_; }

    // The file layout is fixed byte for byte, so it is spelled out here.
    void fileLayout()
    {
        {
            // All writes happen inside one transaction, and the file appears only once this scope
            // closes.
            RegistryTransaction t;
            const HKEY beta = Create("Software\\beta");
            const HKEY alpha = Create("Software\\Alpha");
            // Created through a lowercase spelling of the parent, yet written under Software as
            // first created, since key names match without regard to case.
            const HKEY alpha2 = Create("software\\alpha2");
            QVERIFY(beta && alpha && alpha2);
            QCOMPARE(Set(beta, "Text", REG_SZ, Sz("C:\\dir \"q\"")), ERROR_SUCCESS);
            QCOMPARE(Set(beta, "Count", REG_SZ, Sz("7")), ERROR_SUCCESS);
            QCOMPARE(Set(beta, "Num", REG_DWORD, std::string("\x1f\0\0\0", 4)), ERROR_SUCCESS);
            // Zero has an inner null, Bare no terminating null and Lines a line feed, so none of
            // them fits a quoted string and each is written as hex(1) bytes, Bare without a
            // trailing 00.
            QCOMPARE(Set(beta, "Zero", REG_SZ, std::string("a\0b\0", 4)), ERROR_SUCCESS);
            QCOMPARE(Set(beta, "Bare", REG_SZ, "ab"), ERROR_SUCCESS);
            QCOMPARE(Set(beta, "Lines", REG_SZ, Sz("a\nb")), ERROR_SUCCESS);
            QCOMPARE(Set(beta, "Empty", REG_SZ, Sz("")), ERROR_SUCCESS);
            QCOMPARE(Set(alpha, "Exp", REG_EXPAND_SZ, Sz("%HOME%")), ERROR_SUCCESS);
            QCOMPARE(Set(alpha, "Bin", REG_BINARY, std::string("\x00\xff\x10", 3)), ERROR_SUCCESS);
            QCOMPARE(Set(alpha, "None", REG_NONE, ""), ERROR_SUCCESS);
            // A null name sets the key's default value, written as @ and read back through the
            // empty name.
            QCOMPARE(Set(alpha, nullptr, REG_SZ, Sz("default")), ERROR_SUCCESS);
            // A one-byte DWORD can't be written as dword:, so it goes out as hex(4):01, while the
            // four-byte Num becomes dword:0000001f from its little-endian bytes.
            QCOMPARE(Set(alpha2, "ShortDword", REG_DWORD, "\x01"), ERROR_SUCCESS);
            // Setting an existing value again keeps its place.
            QCOMPARE(Set(beta, "TEXT", REG_SZ, Sz("C:\\dir \"q\"")), ERROR_SUCCESS);
            for (HKEY k : {beta, alpha, alpha2})
                QCOMPARE(RegCloseKey(k), ERROR_SUCCESS);
            QVERIFY(!QFile::exists(file_)); // nothing is written before the commit
        }
        // Sections are sorted without regard to case, Alpha before alpha2 before beta, and the
        // parent Software gets an empty section of its own; values keep the order they were first
        // set in, and in Text the backslash and both quotes are escaped.
        const std::string expected = "REGEDIT4\n"
                                     "\n"
                                     "[HKEY_CURRENT_USER\\Software]\n"
                                     "\n"
                                     "[HKEY_CURRENT_USER\\Software\\Alpha]\n"
                                     "\"Exp\"=hex(2):25,48,4f,4d,45,25,00\n"
                                     "\"Bin\"=hex:00,ff,10\n"
                                     "\"None\"=hex(0):\n"
                                     "@=\"default\"\n"
                                     "\n"
                                     "[HKEY_CURRENT_USER\\Software\\alpha2]\n"
                                     "\"ShortDword\"=hex(4):01\n"
                                     "\n"
                                     "[HKEY_CURRENT_USER\\Software\\beta]\n"
                                     "\"Text\"=\"C:\\\\dir \\\"q\\\"\"\n"
                                     "\"Count\"=\"7\"\n"
                                     "\"Num\"=dword:0000001f\n"
                                     "\"Zero\"=hex(1):61,00,62,00\n"
                                     "\"Bare\"=hex(1):61,62\n"
                                     "\"Lines\"=hex(1):61,0a,62,00\n"
                                     "\"Empty\"=\"\"\n"
                                     "\n";
        QCOMPARE(ReadFile(file_), expected);

        // Everything reads back byte-exact, and rewriting gives the same bytes.
        QCOMPARE(Get("Software\\BETA", "text"), std::make_pair(REG_SZ, Sz("C:\\dir \"q\"")));
        // Key and value names match without regard to case, as the BETA and text lookups show, and
        // string data comes back with exactly the nulls it was stored with.
        QCOMPARE(Get("Software\\beta", "Num"), std::make_pair(REG_DWORD, std::string("\x1f\0\0\0", 4)));
        QCOMPARE(Get("Software\\beta", "Zero"), std::make_pair(REG_SZ, std::string("a\0b\0", 4)));
        QCOMPARE(Get("Software\\beta", "Bare"), std::make_pair(REG_SZ, std::string("ab")));
        QCOMPARE(Get("Software\\beta", "Lines"), std::make_pair(REG_SZ, Sz("a\nb")));
        QCOMPARE(Get("Software\\beta", "Empty"), std::make_pair(REG_SZ, Sz("")));
        QCOMPARE(Get("Software\\Alpha", "Exp"), std::make_pair(REG_EXPAND_SZ, Sz("%HOME%")));
        QCOMPARE(Get("Software\\Alpha", "Bin"), std::make_pair(REG_BINARY, std::string("\x00\xff\x10", 3)));
        QCOMPARE(Get("Software\\Alpha", "None"), std::make_pair(REG_NONE, std::string()));
        QCOMPARE(Get("Software\\Alpha", ""), std::make_pair(REG_SZ, Sz("default")));
        QCOMPARE(Get("Software\\alpha2", "ShortDword"), std::make_pair(REG_DWORD, std::string("\x01")));
        std::vector<RegistryFormat::Problem> problems;
        // Parsing the expected text and writing it again must give the same bytes and report no
        // problems.
        QCOMPARE(RegistryFormat::Write(RegistryFormat::Read(expected, problems)), expected);
        QVERIFY(problems.empty());
    }

    void returnCodes()
    {
        RegistryTransaction t;
        const HKEY key = Create("Software\\Codes");
        QVERIFY(key);
        HKEY again = 0;
        DWORD disposition = 0;
        // Opening the same key spelled in another case finds the existing one and says so through
        // the disposition.
        QCOMPARE(RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\codes", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &again,
                                 &disposition),
                 ERROR_SUCCESS);
        QCOMPARE(disposition, REG_OPENED_EXISTING_KEY);
        QCOMPARE(RegCloseKey(again), ERROR_SUCCESS);
        // A handle is good for one close; after it, both closing and writing through it give
        // ERROR_INVALID_HANDLE.
        QCOMPARE(RegCloseKey(again), ERROR_INVALID_HANDLE);
        QCOMPARE(Set(again, "x", REG_SZ, Sz("1")), ERROR_INVALID_HANDLE);

        QCOMPARE(Set(key, "Value", REG_SZ, Sz("12345")), ERROR_SUCCESS);
        DWORD type = 0, size = 0;
        // Type, data and size may all be left null when only existence is asked; with a null
        // buffer the size comes back as 6, five characters plus the null.
        QCOMPARE(RegQueryValueExA(key, "Value", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
        QCOMPARE(RegQueryValueExA(key, "Value", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
        QCOMPARE(type, REG_SZ);
        QCOMPARE(size, DWORD{6});
        BYTE small[3];
        size = sizeof small;
        // A 3-byte buffer is too small for 6 bytes, so the call fails with ERROR_MORE_DATA and
        // still reports the 6 bytes needed.
        QCOMPARE(RegQueryValueExA(key, "Value", nullptr, &type, small, &size), ERROR_MORE_DATA);
        QCOMPARE(size, DWORD{6});
        QCOMPARE(RegQueryValueExA(key, "Missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
        // A data buffer without a size pointer is rejected, and so is a value name holding a line
        // feed.
        QCOMPARE(RegQueryValueExA(key, "Value", nullptr, &type, small, nullptr), ERROR_INVALID_PARAMETER);
        QCOMPARE(Set(key, "Bad\nName", REG_SZ, Sz("1")), ERROR_INVALID_PARAMETER);

        HKEY missing = 0;
        QCOMPARE(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Nope", 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);
        // A doubled backslash leaves an empty name between the two, which counts as a bad path
        // rather than a missing key.
        QCOMPARE(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\\\Codes", 0, KEY_READ, &missing), ERROR_BAD_PATHNAME);

        // A read-only handle may not write or create.
        HKEY readOnly = 0;
        QCOMPARE(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Codes", 0, KEY_READ, &readOnly), ERROR_SUCCESS);
        QCOMPARE(Set(readOnly, "Value", REG_SZ, Sz("2")), ERROR_ACCESS_DENIED);
        QCOMPARE(RegCreateKeyExA(readOnly, "Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &again, nullptr),
                 ERROR_ACCESS_DENIED);
        QCOMPARE(RegCloseKey(readOnly), ERROR_SUCCESS);

        // Subkeys enumerate in case-insensitive order; a key with subkeys cannot be deleted.
        for (const char *name : {"b", "C", "a"}) {
            HKEY sub = 0;
            QCOMPARE(RegCreateKeyExA(key, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, &disposition),
                     ERROR_SUCCESS);
            // Each of the three names is new, so each call reports REG_CREATED_NEW_KEY.
            QCOMPARE(disposition, REG_CREATED_NEW_KEY);
            RegCloseKey(sub);
        }
        DWORD subKeys = 0, maxSubLen = 0, values = 0, maxValueLen = 0;
        QCOMPARE(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, &maxSubLen, nullptr, &values, nullptr,
                                  &maxValueLen, nullptr, nullptr),
                 ERROR_SUCCESS);
        QCOMPARE(subKeys, DWORD{3});
        // Lengths leave out the terminator: one-letter subkeys give 1, and the largest value data
        // is the 6 bytes of Value, the key's only value.
        QCOMPARE(maxSubLen, DWORD{1});
        QCOMPARE(values, DWORD{1});
        QCOMPARE(maxValueLen, DWORD{6});
        std::string names;
        char name[2];
        for (DWORD i = 0;; ++i) {
            // name has room for one letter and its null, and len is reset to that room of 2 before
            // each call because a successful call lowers it to 1.
            DWORD len = sizeof name;
            const LONG rc = RegEnumKeyExA(key, i, name, &len, nullptr, nullptr, nullptr, nullptr);
            if (rc == ERROR_NO_MORE_ITEMS)
                break;
            QCOMPARE(rc, ERROR_SUCCESS);
            QCOMPARE(len, DWORD{1});
            names += name;
        }
        // Created as b, C, a, the subkeys enumerate as a, b, C.
        QCOMPARE(names, std::string("abC"));
        DWORD tiny = 1;
        // A room of 1 leaves no space for the terminator, so even a one-letter name gives
        // ERROR_MORE_DATA.
        QCOMPARE(RegEnumKeyExA(key, 0, name, &tiny, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);

        // Codes still has subkeys, so it can't be deleted; the lowercase a is removed through A,
        // and c removes C.
        QCOMPARE(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Codes"), ERROR_ACCESS_DENIED);
        QCOMPARE(RegDeleteKeyA(key, "A"), ERROR_SUCCESS);
        QCOMPARE(RegDeleteKeyA(key, "a"), ERROR_FILE_NOT_FOUND);
        QCOMPARE(RegDeleteKeyA(key, "b"), ERROR_SUCCESS);
        QCOMPARE(RegDeleteKeyA(key, "c"), ERROR_SUCCESS);
        // With its subkeys gone, Codes can be deleted while key is still open.
        QCOMPARE(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Codes"), ERROR_SUCCESS);
        // The handle outlives its key but can no longer be used.
        QCOMPARE(Set(key, "Value", REG_SZ, Sz("3")), ERROR_KEY_DELETED);
        QCOMPARE(RegCloseKey(key), ERROR_SUCCESS);
    }

    // A transaction reads the file as it was when it began, and at its end
    // only its own changes are laid over what other writers stored meanwhile.
    void transactionsMergeWithOtherWriters()
    {
        {
            // The first transaction commits Old=1 when its scope closes, giving the second one a
            // file to snapshot.
            RegistryTransaction t;
            const HKEY key = Create("Software\\Mine");
            QCOMPARE(Set(key, "Old", REG_SZ, Sz("1")), ERROR_SUCCESS);
            RegCloseKey(key);
        }
        RegistryTransaction t;
        QCOMPARE(Get("Software\\Mine", "Old").second, Sz("1"));
        // Another process replaces the file while this transaction runs.
        WriteFile(file_, "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Mine]\n\"Old\"=\"2\"\n\n"
                         "[HKEY_CURRENT_USER\\Software\\Theirs]\n\"Kept\"=\"yes\"\n\n");
        // Still the snapshot: Old stays 1 and Theirs is not visible.
        QCOMPARE(Get("Software\\Mine", "Old").second, Sz("1"));
        QCOMPARE(Get("Software\\Theirs", "Kept").first, ~0u);
        const HKEY key = Create("Software\\Mine");
        QCOMPARE(Set(key, "New", REG_SZ, Sz("3")), ERROR_SUCCESS);
        RegCloseKey(key);
        std::string error;
        // Old was only read here, so the other writer's 2 stands; New is added beside it, Theirs
        // is kept, and the parent Software section appears as in fileLayout.
        QVERIFY2(t.Commit(error), error.c_str());
        QCOMPARE(ReadFile(file_), std::string("REGEDIT4\n\n"
                                              "[HKEY_CURRENT_USER\\Software]\n\n"
                                              "[HKEY_CURRENT_USER\\Software\\Mine]\n\"Old\"=\"2\"\n\"New\"=\"3\"\n\n"
                                              "[HKEY_CURRENT_USER\\Software\\Theirs]\n\"Kept\"=\"yes\"\n\n"));
    }

    // A deleted and rewritten key replaces whatever the file holds under that
    // name at commit time, even a version this transaction never saw.
    void deleteReplacesKeyWrittenMeanwhile()
    {
        // The transaction starts before any file exists, so its snapshot holds no List.
        RegistryTransaction t;
        WriteFile(file_, "REGEDIT4\n\n[HKEY_CURRENT_USER\\S\\List]\n\"Count\"=\"3\"\n\"Item0\"=\"a\"\n"
                         "\"Item1\"=\"b\"\n\"Item2\"=\"c\"\n\n");
        QCOMPARE(RegDeleteKeyA(HKEY_CURRENT_USER, "S\\List"), ERROR_FILE_NOT_FOUND); // not in this snapshot
        const HKEY key = Create("S\\List");
        QCOMPARE(Set(key, "Count", REG_SZ, Sz("1")), ERROR_SUCCESS);
        QCOMPARE(Set(key, "Item0", REG_SZ, Sz("z")), ERROR_SUCCESS);
        RegCloseKey(key);
        std::string error;
        // At commit the three-item List written meanwhile is replaced whole: Item1 and Item2 are
        // gone rather than kept beside the new values.
        QVERIFY2(t.Commit(error), error.c_str());
        QCOMPARE(ReadFile(file_), std::string("REGEDIT4\n\n[HKEY_CURRENT_USER\\S]\n\n[HKEY_CURRENT_USER\\S\\List]\n"
                                              "\"Count\"=\"1\"\n\"Item0\"=\"z\"\n\n"));
    }

    void readOnlyTransactionWritesNothing()
    {
        const std::string original = "REGEDIT4\n\n[HKEY_CURRENT_USER\\A]\n\"x\"=\"1\"\n\n";
        WriteFile(file_, original);
        {
            RegistryTransaction t;
            QCOMPARE(Get("A", "x").second, Sz("1"));
        }
        QCOMPARE(ReadFile(file_), original);
        // Nothing was changed, so the file keeps its bytes and no .tmp file is left beside it.
        QVERIFY(!QFile::exists(file_ + ".tmp"));
    }

    // Files edited by hand: CRLF line ends, comments, blanks, unescaped
    // backslashes, continued hex lines.
    void handEditedFile()
    {
        // The root name is lowercase, spaces surround = and start a line, \T and \x inside quotes
        // stay literal backslashes, the hex data goes on after a trailing backslash, and dword
        // takes uppercase digits.
        WriteFile(file_, "REGEDIT4\r\n\r\n; my settings\r\n[hkey_current_user\\App]\r\n"
                         "\"Path\" = \"C:\\Temp\\x\"\r\n  \"Bin\"=hex:01,02,\\\r\n   03\r\n\"D\"=dword:1F\r\n");
        // These reads run without any open transaction.
        QCOMPARE(Get("App", "Path"), std::make_pair(REG_SZ, Sz("C:\\Temp\\x")));
        QCOMPARE(Get("App", "Bin"), std::make_pair(REG_BINARY, std::string("\x01\x02\x03")));
        QCOMPARE(Get("App", "D"), std::make_pair(REG_DWORD, std::string("\x1f\0\0\0", 4)));
        std::vector<RegistryFormat::Problem> problems;
        RegistryFormat::Read(ReadFile(file_), problems);
        QVERIFY(problems.empty());
    }

    void damagedFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("readable"); // values of key A that must survive
        const QByteArray good = "REGEDIT4\n\n[HKEY_CURRENT_USER\\A]\n\"x\"=\"1\"\n\"y\"=\"2\"\n";
        // A string cut off by the end of the file loses only that value.
        QTest::newRow("truncated") << good + "\"z\"=\"unterminat" << QStringList{"x", "y"};
        QTest::newRow("bad line") << good + "this is not a value\n\"w\"=\"4\"\n" << QStringList{"x", "y", "w"};
        // Values under a root other than HKEY_CURRENT_USER are skipped up to the next section, and
        // A named a second time gains w.
        QTest::newRow("bad key") << good + "[HKEY_LOCAL_MACHINE\\B]\n\"v\"=\"5\"\n[HKEY_CURRENT_USER\\A]\n\"w\"=\"4\"\n"
                                 << QStringList{"x", "y", "w"};
        // A dword without hex digits drops only d.
        QTest::newRow("bad dword") << good + "\"d\"=dword:xyz\n" << QStringList{"x", "y"};
        QByteArray garbage;
        // Fills 4096 bytes from a fixed formula, so every run sees the same garbage.
        for (int i = 0; i < 4096; ++i)
            garbage += static_cast<char>((i * 7919 + 13) & 0xFF);
        QTest::newRow("garbage") << garbage << QStringList{};
        QTest::newRow("garbage after good") << good + garbage << QStringList{"x", "y"};
        // The empty and headerless rows are also treated as damaged in damagedFile, where every
        // row expects exactly one copy kept aside.
        QTest::newRow("empty") << QByteArray() << QStringList{};
        QTest::newRow("no header") << QByteArray("[HKEY_CURRENT_USER\\A]\n\"x\"=\"1\"\n") << QStringList{"x"};
    }

    // A damaged file never crashes, what parses is used, and before the next
    // write the original is kept aside and named once on standard error.
    void damagedFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, readable);
        WriteFile(file_, content.toStdString());
        // Whatever parsed is readable before anything is written.
        for (const QString &name : readable)
            QVERIFY2(Get("A", name.toUtf8().constData()).first == REG_SZ, qPrintable(name));

        // Collects what the write prints on standard error so the message can be checked.
        OutputCapture capture(stderr);
        {
            RegistryTransaction t;
            const HKEY key = Create("New");
            QCOMPARE(Set(key, "n", REG_SZ, Sz("9")), ERROR_SUCCESS);
            RegCloseKey(key);
        }
        // The original is kept aside under a name starting registry.reg.bad-, byte for byte as it
        // was.
        const QStringList kept = QDir(dir_->path() + "/harbinet").entryList({"registry.reg.bad-*"}, QDir::Files);
        QCOMPARE(kept.size(), 1);
        const QString keptPath = dir_->path() + "/harbinet/" + kept.first();
        QCOMPARE(ReadFile(keptPath), content.toStdString());
        const std::string message = capture.Text();
        QVERIFY2(message.find(keptPath.toStdString()) != std::string::npos, message.c_str());
        // One line feed in the captured text means a single line of message.
        QCOMPARE(std::count(message.begin(), message.end(), '\n'), 1);

        // The new file is whole: what parsed plus the new value, and nothing more is kept aside.
        std::vector<RegistryFormat::Problem> problems;
        RegistryFormat::Read(ReadFile(file_), problems);
        QVERIFY(problems.empty());
        QCOMPARE(Get("New", "n").second, Sz("9"));
        for (const QString &name : readable)
            QVERIFY(Get("A", name.toUtf8().constData()).first == REG_SZ);
        {
            RegistryTransaction t;
            const HKEY key = Create("New");
            QCOMPARE(Set(key, "m", REG_SZ, Sz("8")), ERROR_SUCCESS);
            RegCloseKey(key);
        }
        // The second write finds a clean file, so no second copy is made.
        QCOMPARE(QDir(dir_->path() + "/harbinet").entryList({"registry.reg.bad-*"}, QDir::Files).size(), 1);
    }

    void oversizedFile_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("read");
        // The limit itself must still be read, one byte more is refused, and 100 MB stands for a
        // far larger file.
        const auto limit = static_cast<qint64>(RegistryFile::MaxFileSize);
        QTest::newRow("at the limit") << limit << true;
        QTest::newRow("one byte over") << limit + 1 << false;
        QTest::newRow("100 MB") << qint64(100) * 1000 * 1000 << false;
    }

    // A file over the limit is not read at all; before the next write it is
    // kept aside whole and named once, and the new file starts empty.
    void oversizedFile()
    {
        QFETCH(qint64, size);
        QFETCH(bool, read);
        const std::string head = "REGEDIT4\n\n[HKEY_CURRENT_USER\\A]\n\"x\"=\"1\"\n";
        if (read) {
            // Valid to the last byte: a comment line pads it.
            std::string text = head + ";" + std::string(static_cast<size_t>(size) - head.size() - 2, 'c') + "\n";
            WriteFile(file_, text);
        } else {
            WriteFile(file_, head);
            // truncate grows the short file to the target size with zero bytes, so even 100 MB is
            // not written out from here.
            QCOMPARE(::truncate(QFile::encodeName(file_).constData(), size), 0);
        }
        QCOMPARE(QFileInfo(file_).size(), size);
        // Over the limit nothing is read at all, not even the valid head.
        QCOMPARE(Get("A", "x").first, read ? REG_SZ : ~0u);

        OutputCapture capture(stderr);
        {
            RegistryTransaction t;
            const HKEY key = Create("New");
            QCOMPARE(Set(key, "n", REG_SZ, Sz("9")), ERROR_SUCCESS);
            RegCloseKey(key);
        }
        const QStringList kept = QDir(dir_->path() + "/harbinet").entryList({"registry.reg.bad-*"}, QDir::Files);
        QCOMPARE(Get("New", "n").second, Sz("9"));
        // A file at the limit is a normal file: nothing is kept aside, nothing is printed, and its
        // value lives on next to the new one.
        if (read) {
            QVERIFY(kept.isEmpty());
            QCOMPARE(Get("A", "x").second, Sz("1"));
            QCOMPARE(capture.Text(), std::string());
            return;
        }
        QCOMPARE(kept.size(), 1);
        const QString keptPath = dir_->path() + "/harbinet/" + kept.first();
        // The oversized file is kept aside whole, its size unchanged, and the single line of
        // message names it and says too large.
        QCOMPARE(QFileInfo(keptPath).size(), size);
        const std::string message = capture.Text();
        QVERIFY2(message.find(keptPath.toStdString()) != std::string::npos, message.c_str());
        QVERIFY2(message.find("too large") != std::string::npos, message.c_str());
        QCOMPARE(std::count(message.begin(), message.end(), '\n'), 1);
        // The new file starts empty, so A's x is gone.
        QCOMPARE(Get("A", "x").first, ~0u);
    }

    void hostileEntries_data()
    {
        QTest::addColumn<QString>("entry");   // the file name in the settings folder
        QTest::addColumn<QString>("kind");    // "fifo", "folder" or "link" (to a file outside)
        QTest::addColumn<bool>("written");    // a write still succeeds
        QTest::addColumn<QString>("message"); // part of the error when it does not
        // A FIFO or folder standing as the settings file stops the write, a temporary file in the
        // way does not, and a lock file that is a link or FIFO stops it again.
        QTest::newRow("settings file is a FIFO") << "registry.reg"
                                                 << "fifo" << false << "it is a FIFO";
        QTest::newRow("settings file is a folder") << "registry.reg"
                                                   << "folder" << false << "it is a folder";
        QTest::newRow("temporary file is a link") << "registry.reg.tmp"
                                                  << "link" << true << "";
        QTest::newRow("temporary file is a FIFO") << "registry.reg.tmp"
                                                  << "fifo" << true << "";
        QTest::newRow("lock file is a link") << "registry.reg.lock"
                                             << "link" << false << "is a symbolic link";
        QTest::newRow("lock file is a FIFO") << "registry.reg.lock"
                                             << "fifo" << false << "not a regular file";
    }

    // Whatever stands in the settings folder under the names the store uses,
    // reading never waits on it, nothing is written through a link, and what
    // cannot be replaced safely is left alone with an error that names it.
    void hostileEntries()
    {
        QFETCH(QString, entry);
        QFETCH(QString, kind);
        QFETCH(bool, written);
        QFETCH(QString, message);
        const std::string before = "REGEDIT4\n\n[HKEY_CURRENT_USER\\A]\n\"x\"=\"1\"\n";
        // Unless the settings file itself is the hostile entry, a valid one with x=1 is written
        // first so its bytes can be compared after a failed write.
        if (entry != QLatin1String("registry.reg"))
            WriteFile(file_, before);
        const QString path = dir_->path() + "/harbinet/" + entry;
        // victim lies outside the settings folder and must keep its content and stay a plain file
        // whatever happens.
        const QString victim = dir_->path() + "/victim";
        WriteFile(victim, "not the settings\n");
        // Needed when no settings file was written, since then only the victim's folder exists.
        QVERIFY(QDir().mkpath(dir_->path() + "/harbinet"));
        if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(path));
        else
            QVERIFY(QFile::link(victim, path));

        // Would hang here if a FIFO were opened for good.
        QCOMPARE(Get("A", "x").second, entry == QLatin1String("registry.reg") ? std::string() : Sz("1"));

        std::string error;
        {
            RegistryTransaction t;
            const HKEY key = Create("A");
            QCOMPARE(Set(key, "x", REG_SZ, Sz("2")), ERROR_SUCCESS);
            RegCloseKey(key);
            // Commit reports whether the write went through and leaves its reason in error when it
            // did not.
            QCOMPARE(t.Commit(error), written);
        }
        QCOMPARE(ReadFile(victim), std::string("not the settings\n"));
        QVERIFY(QFileInfo(victim).isFile());
        if (written) {
            QVERIFY2(error.empty(), error.c_str());
            QCOMPARE(Get("A", "x").second, Sz("2"));
            // A successful write leaves a real file, not a link, and no temporary entry of any
            // kind.
            QVERIFY(!QFileInfo(file_).isSymLink());
            QVERIFY(!QFileInfo::exists(file_ + ".tmp") && !QFileInfo(file_ + ".tmp").isSymLink());
            return;
        }
        // The error names both the problem and the entry.
        QVERIFY2(error.find(message.toStdString()) != std::string::npos, error.c_str());
        QVERIFY2(error.find(entry.toStdString()) != std::string::npos, error.c_str());
        // What stood there is still there, and so is the file as it was.
        if (kind == QLatin1String("fifo")) {
            struct stat st {};
            QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
            QVERIFY(S_ISFIFO(st.st_mode));
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(QFileInfo(path).isDir());
        } else {
            QVERIFY(QFileInfo(path).isSymLink());
        }
        // A failed write leaves the earlier settings file as it was.
        if (entry != QLatin1String("registry.reg"))
            QCOMPARE(ReadFile(file_), before);
    }

    void rereadOnlyWhenChanged_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("aged"); // the file was last changed long enough ago to be trusted
        QTest::newRow("in place, same size, aged") << "in place" << true;
        QTest::newRow("in place, same size, fresh") << "in place" << false;
        QTest::newRow("replaced by rename, aged") << "rename" << true;
    }

    // An unchanged file is parsed once however often it is read; every change
    // is seen, even one that keeps the size and lands within the same clock tick.
    void rereadOnlyWhenChanged()
    {
        QFETCH(QString, change);
        QFETCH(bool, aged);
        // file('1') and file('2') have the same length, so a change can't be seen from the size.
        const auto file = [](char v) {
            return std::string("REGEDIT4\n\n[HKEY_CURRENT_USER\\A]\n\"x\"=\"") + v + "\"\n";
        };
        WriteFile(file_, file('1'));
        // An aged file was last changed 10 seconds ago; a fresh one may be changed again within
        // the same clock tick, so for it the number of parses is not checked.
        if (aged)
            Age(file_, 10);
        const unsigned long long before = RegistryFile::ParseCount();
        for (int i = 0; i < 5; ++i)
            QCOMPARE(Get("A", "x").second, Sz("1"));
        // Five reads of an aged, unchanged file cost exactly one parse.
        if (aged)
            QCOMPARE(RegistryFile::ParseCount() - before, 1ull);

        if (change == "rename") {
            WriteFile(file_ + ".new", file('2'));
            // The replacement is aged too and has the same size, so neither a recent time nor a
            // new size gives the rename away.
            Age(file_ + ".new", 10);
            QVERIFY(::rename(QFile::encodeName(file_ + ".new").constData(), QFile::encodeName(file_).constData()) == 0);
        } else {
            // Rewritten in place with the same size, straight after the reads.
            WriteFile(file_, file('2'));
        }
        // Whichever way the file changed, the next read sees 2.
        QCOMPARE(Get("A", "x").second, Sz("2"));
    }
};

QTEST_GUILESS_MAIN(tst_Registry)
#include "tst_registry.moc"
