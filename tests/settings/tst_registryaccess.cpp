/*
 * Tests for the registry-backed and ini-file settings classes, run inside a fresh temporary config
 * directory for each test. init points XDG_CONFIG_HOME at a new QTemporaryDir, so
 * reg::RegistryFile::Path() and TIniFile paths resolve inside it, and cleanup deletes it.
 * TRegIniFile tests write values into sections below the key given to the constructor and compare
 * the exported REGEDIT4 text once the object is destroyed. Raw API calls store typed values that
 * the text-only classes cannot write. TRegistry is driven directly to test key paths. TIniFile
 * tests cover the file layout, parsing limits and write failures, and one of them lowers
 * file-override capabilities so that a file is truly unreadable.
 */
#include <string>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "settings/ERegistryException.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryFile.h"
#include "settings/TIniFile.h"
#include "settings/TRegIniFile.h"
#include "support/SkipOrFail.h"

namespace {

std::string ReadFile(const std::string &path)
{
    QFile f(QString::fromStdString(path));
    // A file that cannot be opened reads as empty text, so a missing file and an empty file
    // compare the same.
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

// Stores a value of any type directly, bypassing the text-only access classes.
void RawSet(const char *keyPath, const char *name, reg::DWORD type, const std::string &data)
{
    reg::HKEY key = 0;
    // Creates the key with any missing parents, or opens it if it already exists. A failed
    // QCOMPARE returns only from this helper, so the calling test goes on running.
    QCOMPARE(reg::RegCreateKeyExA(reg::HKEY_CURRENT_USER, keyPath, 0, nullptr, 0, reg::KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
             reg::ERROR_SUCCESS);
    // The size is passed as it is, so embedded and trailing NUL bytes are part of the stored
    // value.
    QCOMPARE(reg::RegSetValueExA(key, name, 0, type, reinterpret_cast<const reg::BYTE *>(data.data()),
                                 static_cast<reg::DWORD>(data.size())),
             reg::ERROR_SUCCESS);
    reg::RegCloseKey(key);
}

// Takes from this thread the right to read and write any file, for the life of
// the object, as an ordinary user lacks it (a no-op for one).
class WithoutFileOverride {
public:
    WithoutFileOverride()
    {
        // capget fills saved_ with the thread's current capability sets. If it fails, dropped_
        // stays false and the destructor restores nothing.
        if (::syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        // Only the effective bits for DAC override and DAC read-search are cleared. The permitted
        // set is untouched, which is what lets the destructor raise them again. Both bit numbers
        // are below 32, so only the first data word changes.
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        // The drop is recorded only when capset succeeds, so the destructor restores only a change
        // that was actually made.
        dropped_ = ::syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~WithoutFileOverride()
    {
        if (dropped_)
            ::syscall(SYS_capset, &header_, saved_);
    }
    // Copying is disabled because each copy would restore the saved sets on destruction.
    WithoutFileOverride(const WithoutFileOverride &) = delete;
    WithoutFileOverride &operator=(const WithoutFileOverride &) = delete;

private:
    // The version 3 header uses two data structs, hence the arrays of two. A pid of 0 means the
    // calling thread.
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool dropped_ = false;
};

} // namespace

class tst_RegistryAccess : public QObject {
    Q_OBJECT

    QTemporaryDir *dir_ = nullptr;

private Q_SLOTS:
    void init()
    {
        dir_ = new QTemporaryDir;
        QVERIFY(dir_->isValid());
        // Set before any path is computed, so the registry file and relative ini files land in
        // this test's directory.
        qputenv("XDG_CONFIG_HOME", dir_->path().toUtf8());
    }
    // Deleting the QTemporaryDir removes its files, so the next test starts with no registry file.
    void cleanup() { delete dir_; }

    void sectionsAreSubkeysOfTheOpenedKey()
    {
        {
            TRegIniFile ini("Software\\harbinet");
            QCOMPARE(ini.CurrentPath(), std::string("Software\\harbinet"));
            ini.WriteSectionText("Harbinet", "Edit4_Text", "/tmp/a \"b\".wav");
            // Integers and flags are stored as text: -3 becomes "-3", and true/false become
            // "1"/"0".
            ini.WriteSectionInteger("Harbinet", "ShowCmd", -3);
            ini.WriteSectionFlag("Harbinet", "Visible", true);
            ini.WriteSectionFlag("Harbinet", "Other", false);
            // A section name containing a dot is one key name, not a nested path.
            ini.WriteSectionText("Harbinet.ListBox1_Items", "Count", "7");
            // Nothing reaches the file before the object is gone.
            QVERIFY(!QFile::exists(QString::fromStdString(reg::RegistryFile::Path())));
            QCOMPARE(ini.ReadSectionText("Harbinet", "Edit4_Text", "x"), std::string("/tmp/a \"b\".wav"));
        }
        // The export lists every ancestor key as an empty section. Values appear in write order,
        // quotes and backslashes are escaped with a backslash, and a blank line follows each key.
        QCOMPARE(ReadFile(reg::RegistryFile::Path()),
                 std::string("REGEDIT4\n\n"
                             "[HKEY_CURRENT_USER\\Software]\n\n"
                             "[HKEY_CURRENT_USER\\Software\\harbinet]\n\n"
                             "[HKEY_CURRENT_USER\\Software\\harbinet\\Harbinet]\n"
                             "\"Edit4_Text\"=\"/tmp/a \\\"b\\\".wav\"\n"
                             "\"ShowCmd\"=\"-3\"\n"
                             "\"Visible\"=\"1\"\n"
                             "\"Other\"=\"0\"\n\n"
                             "[HKEY_CURRENT_USER\\Software\\harbinet\\Harbinet.ListBox1_Items]\n"
                             "\"Count\"=\"7\"\n\n"));
        // Key paths, section names and value names all match in any case.
        TRegIniFile ini("software\\HARBINET");
        QCOMPARE(ini.ReadSectionText("harbinet", "showcmd", ""), std::string("-3"));
        QCOMPARE(ini.ReadSectionText("Harbinet", "Missing", "def"), std::string("def"));
        QCOMPARE(ini.ReadSectionText("NoSection", "Count", "def"), std::string("def"));
    }

    // Reading through an object that opens (and would create) its key leaves
    // an existing file alone, comments and all.
    void readingDoesNotRewriteTheFile()
    {
        // The text has a comment line and no blank line at the end, so any rewrite would change
        // its bytes.
        const std::string original = "REGEDIT4\n\n; kept\n[HKEY_CURRENT_USER\\Software\\test\\S]\n\"N\"=\"1\"\n";
        {
            // This first object creates the file, so the object below opens a key that already
            // exists.
            TRegIniFile ini("Software\\test");
            ini.WriteSectionText("S", "N", "1");
        }
        QFile f(QString::fromStdString(reg::RegistryFile::Path()));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(original.data(), static_cast<qint64>(original.size()));
        f.close();
        {
            TRegIniFile ini("Software\\test");
            QCOMPARE(ini.ReadSectionText("S", "N", ""), std::string("1"));
            // ReadSectionInteger parses the same stored text as an integer.
            QCOMPARE(ini.ReadSectionInteger("S", "N", 0), 1);
            QCOMPARE(ini.ReadSectionText("Missing", "N", "d"), std::string("d"));
        }
        QCOMPARE(ReadFile(reg::RegistryFile::Path()), original);
    }

    void readSectionInteger_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("expected");
        // Rows: "0x", "0X" or "$" mark hex, with digits in any case. The whole text must parse,
        // otherwise the default -7 comes back. This covers a bare prefix, trailing letters or
        // blanks, a sign after the prefix, and empty text.
        QTest::newRow("0x1F") << "0x1F" << 31;
        QTest::newRow("0X1f") << "0X1f" << 31;
        QTest::newRow("0x alone") << "0x" << -7;
        QTest::newRow("12abc") << "12abc" << -7;
        QTest::newRow("dollar hex") << "$1F" << 31;
        QTest::newRow("decimal") << "1024" << 1024;
        QTest::newRow("negative") << "-2" << -2;
        QTest::newRow("empty") << "" << -7;
        QTest::newRow("0x then sign") << "0x-5" << -7;
        QTest::newRow("trailing blank") << "5 " << -7;
    }
    void readSectionInteger()
    {
        QFETCH(QString, stored);
        QFETCH(int, expected);
        TRegIniFile ini("Software\\test");
        ini.WriteSectionText("S", "N", stored.toStdString());
        QCOMPARE(ini.ReadSectionInteger("S", "N", -7), expected);
        // A missing value and a missing section both give the default rather than throwing.
        QCOMPARE(ini.ReadSectionInteger("S", "Missing", -7), -7);
        QCOMPARE(ini.ReadSectionInteger("Missing", "N", -7), -7);
    }

    void nonTextValues()
    {
        // A REG_DWORD value with four bytes of data, which the text readers must refuse.
        RawSet("Software\\test\\S", "Num", reg::REG_DWORD, std::string("\x1f\0\0\0", 4));
        // The data holds an embedded NUL, and reading as text stops at the first one, giving "ab".
        RawSet("Software\\test\\S", "Zero", reg::REG_SZ, std::string("ab\0cd\0", 6));
        // REG_EXPAND_SZ reads as text with no expansion, so "%x%" comes back as it is.
        RawSet("Software\\test\\S", "Exp", reg::REG_EXPAND_SZ, std::string("%x%\0", 4));
        RawSet("Software\\test\\S", "Nothing", reg::REG_BINARY, "");
        TRegIniFile ini("Software\\test");
        try {
            // Reading a number-typed value as text throws ERegistryException, with the value name
            // in the message.
            ini.ReadSectionText("S", "Num", "");
            QFAIL("a number-typed value read as text");
        } catch (const ERegistryException &e) {
            QCOMPARE(e.Message, std::string("Invalid data type for 'Num'"));
        }
        QVERIFY_THROWS_EXCEPTION(ERegistryException, ini.ReadSectionInteger("S", "Num", 0));
        QCOMPARE(ini.ReadSectionText("S", "Zero", ""), std::string("ab"));
        QCOMPARE(ini.ReadSectionText("S", "Exp", ""), std::string("%x%"));
        QCOMPARE(ini.ReadSectionText("S", "Nothing", "def"), std::string()); // empty data reads as empty text
        // The current key is put back after a failed read.
        QCOMPARE(ini.CurrentPath(), std::string("Software\\test"));
        // OpenPath is relative to the current key. Passing false means a missing key is not
        // created.
        QVERIFY(ini.OpenPath("S", false));
        QCOMPARE(ini.GetDataType("Num"), TRegistry::rdInteger);
        QCOMPARE(ini.GetDataType("Zero"), TRegistry::rdString);
        QCOMPARE(ini.GetDataType("Nothing"), TRegistry::rdBinary);
    }

    void failuresCarryTheirMessages()
    {
        TRegIniFile ini("Software\\test");
        try {
            // The section name holds two backslashes in a row. The message repeats the name as it
            // was given.
            ini.WriteSectionText("a\\\\b", "N", "1");
            QFAIL("no error for an invalid key name");
        } catch (const ERegistryException &e) {
            QCOMPARE(e.Message, std::string("Failed to create key a\\\\b"));
        }
        try {
            // A value name containing a newline cannot be set.
            ini.WriteSectionText("S", "bad\nname", "1");
            QFAIL("no error for an invalid value name");
        } catch (const ERegistryException &e) {
            QCOMPARE(e.Message, std::string("Failed to set data for 'bad\nname'"));
        }
    }

    void clearSection()
    {
        {
            TRegIniFile ini("Software\\test");
            ini.WriteSectionText("L", "Count", "2");
            ini.WriteSectionText("L", "Item0", "a");
            // Nested subkeys of L are created so the test can check that clearing L removes them
            // too.
            ini.WriteSectionText("L\\Nested\\Deeper", "x", "1");
            ini.WriteSectionText("L\\Other", "x", "1");
            ini.WriteSectionText("Keep", "x", "1");
        }
        {
            TRegIniFile ini("Software\\test");
            // ClearSection removes the key together with all its subkeys and leaves the sibling
            // Keep alone.
            ini.ClearSection("L");
            ini.ClearSection("NotThere"); // nothing happens
            // After the clear, reading a value from L gives the default.
            QCOMPARE(ini.ReadSectionText("L", "Count", "0"), std::string("0"));
        }
        QCOMPARE(ReadFile(reg::RegistryFile::Path()), std::string("REGEDIT4\n\n"
                                                                  "[HKEY_CURRENT_USER\\Software]\n\n"
                                                                  "[HKEY_CURRENT_USER\\Software\\test]\n\n"
                                                                  "[HKEY_CURRENT_USER\\Software\\test\\Keep]\n"
                                                                  "\"x\"=\"1\"\n\n"));
    }

    void keyPaths()
    {
        TRegistry r;
        // With false, opening a missing key fails. With true, the key is created.
        QVERIFY(!r.OpenPath("Software\\P", false));
        QVERIFY(r.OpenPath("Software\\P", true));
        QCOMPARE(r.CurrentPath(), std::string("Software\\P"));
        // A path without a leading backslash is appended to the current key. A leading backslash
        // starts again from HKEY_CURRENT_USER.
        QVERIFY(r.OpenPath("Child", true));
        QCOMPARE(r.CurrentPath(), std::string("Software\\P\\Child"));
        r.PutText("v", "1");
        QVERIFY(r.OpenPath("\\Software\\P", false));
        QCOMPARE(r.CurrentPath(), std::string("Software\\P"));
        // v was written in Child, so P itself has no such value.
        QVERIFY(!r.HasValue("v"));
        // OpenHandle returns a new handle to a subkey without changing the current key. The caller
        // has to close it.
        const reg::HKEY child = r.OpenHandle("Child");
        QVERIFY(child != 0);
        QCOMPARE(r.CurrentPath(), std::string("Software\\P"));
        reg::RegCloseKey(child);
        // A missing subkey gives a handle of 0.
        QCOMPARE(r.OpenHandle("Nope"), reg::HKEY{0});
        r.MakeKey("\\Software\\Q");
        QVERIFY(r.OpenPath("\\Software\\Q", false));
        // DeleteTree returns true when it removes the key and false once the key is gone.
        QVERIFY(r.DeleteTree("\\Software\\P"));
        QVERIFY(!r.DeleteTree("\\Software\\P"));
        // CloseCurrent resets both the key handle and the path.
        r.CloseCurrent();
        QCOMPARE(r.CurrentKey(), reg::HKEY{0});
        QVERIFY(r.CurrentPath().empty());
    }

    void iniFile()
    {
        TIniFile ini("test.ini");
        // A relative file name resolves to a "harbinet" folder under XDG_CONFIG_HOME.
        QCOMPARE(QString::fromStdString(ini.Path()), dir_->path() + "/harbinet/test.ini");
        // The default passed in is trimmed too, so "def " comes back as "def".
        QCOMPARE(ini.ReadSectionText("S", "a", "def "), std::string("def"));
        ini.WriteSectionText("S", "a", "1");
        ini.WriteSectionInteger("S", "b", 0x1f);
        ini.WriteSectionFlag("T", "c", true);
        // Sections and keys match in any case. This write replaces S/a, the section keeps its
        // first spelling "S", and the key takes the new spelling "A". The value is written
        // untrimmed, as the file shows, but read back trimmed.
        ini.WriteSectionText("s", "A", "  two  ");
        QCOMPARE(ReadFile(ini.Path()), std::string("[S]\nA=  two  \nb=31\n\n[T]\nc=1\n"));
        QCOMPARE(ini.ReadSectionText("s", "a", ""), std::string("two"));
        QCOMPARE(ini.ReadSectionInteger("S", "b", 0), 31);
        // Surrounding double quotes are removed on read.
        ini.WriteSectionText("S", "q", "\"quoted\"");
        QCOMPARE(ini.ReadSectionText("S", "q", ""), std::string("quoted"));
        ini.WriteSectionText("S", "long", std::string(2000, 'x'));
        // A read returns at most 1023 characters, even though 2000 were written.
        QCOMPARE(ini.ReadSectionText("S", "long", ""), std::string(1023, 'x'));
        ini.WriteSectionText("S", "hex", "0x1F");
        QCOMPARE(ini.ReadSectionInteger("S", "hex", 0), 31);
        // "a" now holds "two", which is not a number, so the default comes back.
        QCOMPARE(ini.ReadSectionInteger("S", "a", -1), -1);
        ini.ClearSection("S");
        ini.ClearSection("Missing");
        QCOMPARE(ReadFile(ini.Path()), std::string("[T]\nc=1\n"));
        // No temporary file is left beside the ini file after these writes.
        QVERIFY(!QFile::exists(QString::fromStdString(ini.Path()) + ".tmp"));

        TIniFile broken(dir_->path().toStdString() + "/no/such/dir/x.ini");
        try {
            broken.WriteSectionText("S", "a", "1");
            QFAIL("writing into a missing directory succeeded");
        } catch (const Exception &e) {
            // The message names the file as FileName() gives it, the full path passed in here.
            QCOMPARE(e.Message, "Unable to write to " + broken.FileName());
        }
        // A value with a line break is rejected with an Exception.
        QVERIFY_THROWS_EXCEPTION(Exception, ini.WriteSectionText("S", "a", "two\nlines"));
    }

    // An ini file that exists but cannot be read is left as it is, not
    // replaced by one holding only the value being written.
    void unreadableIniFileIsKept()
    {
        TIniFile ini("kept.ini");
        ini.WriteSectionText("S", "a", "1");
        const QString path = QString::fromStdString(ini.Path());
        // Removing every permission bit is not enough when the process can override file
        // permissions. The guard below handles that case.
        QVERIFY(QFile::setPermissions(path, QFile::Permissions()));
        {
            const WithoutFileOverride user;
            // If the file can still be opened, the test cannot proceed; SKIP_OR_FAIL_ON_CI chooses
            // between skipping and failing.
            if (QFile(path).open(QIODevice::ReadOnly))
                SKIP_OR_FAIL_ON_CI("cannot make a file unreadable here");
            try {
                ini.WriteSectionText("S", "b", "2");
                QFAIL("an unreadable file was replaced");
            } catch (const Exception &e) {
                // Here the message holds the bare name "kept.ini", because that is the name the
                // object was given.
                QCOMPARE(e.Message, std::string("Unable to write to kept.ini"));
            }
            // Reads from a file that cannot be read give the default.
            QCOMPARE(ini.ReadSectionText("S", "a", "def"), std::string("def"));
        }
        // Permissions are restored before checking the content, so that ReadFile and the directory
        // cleanup can open the file.
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
        QCOMPARE(ReadFile(ini.Path()), std::string("[S]\na=1\n"));
        QVERIFY(!QFile::exists(path + ".tmp"));
    }
};

QTEST_MAIN(tst_RegistryAccess)
#include "tst_registryaccess.moc"
