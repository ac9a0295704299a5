/*
 * Tests for the property storage layer: splitting and joining "Component.Property" lines,
 * resolving stored lines to objects under a window, finding properties by name in any case, and
 * turning each property kind into text and back. An in-memory Backend binds lambdas to the
 * storage's read, write and erase callbacks and records each write in order. Each test fills a
 * TPropsStorage with the backend, an object or window, a section and a prefix. It then calls
 * StoreProperty/LoadProperty or SaveStoredProps/LoadStoredProps and checks either the backend's
 * maps or the object's properties.
 */
#include <map>
#include <string>

#include <QPointer>
#include <QTest>

#include "settings/StoredItems.h"
#include "settings/TPropInfoList.h"
#include "settings/TPropsStorage.h"

// An object with one property of each kind the storage handles.
class TSample : public QObject {
    Q_OBJECT
public:
    enum TColor { clRed, clGreen, clBlue };
    Q_ENUM(TColor)
    enum TStyle { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrike = 8 };
    // TStyles is a QFlags, so Styles is stored as a bracketed list of flag names, for example
    // "[fsBold,fsStrike]".
    Q_DECLARE_FLAGS(TStyles, TStyle)
    Q_FLAG(TStyles)

    Q_PROPERTY(int Number MEMBER Number)
    Q_PROPERTY(char Letter MEMBER Letter)
    Q_PROPERTY(QChar Wide MEMBER Wide)
    Q_PROPERTY(bool Flag MEMBER Flag)
    Q_PROPERTY(TColor Color MEMBER Color)
    Q_PROPERTY(TStyles Styles READ GetStyles WRITE SetStyles)
    Q_PROPERTY(double Ratio MEMBER Ratio)
    Q_PROPERTY(float Single MEMBER Single)
    Q_PROPERTY(QString Caption MEMBER Caption)
    Q_PROPERTY(QStringList Lines MEMBER Lines)
    Q_PROPERTY(QObject *Partner MEMBER Partner)
    Q_PROPERTY(TSample *Inner MEMBER Inner)
    Q_PROPERTY(QRect Bounds MEMBER Bounds)

public:
    explicit TSample(QObject *parent = nullptr) : QObject(parent) {}
    // Styles goes through a getter and setter rather than MEMBER, so the storage has to work
    // through the property's READ/WRITE functions.
    TStyles GetStyles() const { return Styles; }
    void SetStyles(TStyles s) { Styles = s; }

    int Number = 0;
    char Letter = 'a';
    QChar Wide = QChar('w');
    bool Flag = false;
    TColor Color = clRed;
    // A default-constructed TStyles has no flags set, which is stored as "[]".
    TStyles Styles;
    double Ratio = 0;
    float Single = 0;
    QString Caption;
    QStringList Lines;
    // Partner is a plain reference; in objectProperties it is saved as the referenced object's
    // name.
    QObject *Partner = nullptr;
    // In objectProperties Inner is a child of the sample, and its own properties are saved with
    // names prefixed by the owner's.
    TSample *Inner = nullptr;
    QRect Bounds;
};

namespace {

// An in-memory backend: section -> name -> text, with the order of writes.
struct Backend {
    // Each section maps value names to text. std::map keeps names sorted, so comparing a whole
    // section map ignores the order of writes.
    std::map<std::string, std::map<std::string, std::string>> Sections;
    // Holds one entry per call, in call order: "sec/name=text" for a write and "clear sec" for an
    // erase. This lets a test check that a section was cleared before its items were written.
    std::vector<std::string> Log;

    // The lambdas capture this, so the Backend must outlive every call the storage makes through
    // them. Each test declares the backend before the storage.
    void Bind(TPropsStorage &s)
    {
        // Uses find rather than operator[], so a read never creates a section. The default is
        // returned when either the section or the name is missing.
        s.OnReadString = [this](const std::string &sec, const std::string &name, const std::string &def) {
            const auto it = Sections.find(sec);
            if (it == Sections.end())
                return def;
            const auto v = it->second.find(name);
            return v == it->second.end() ? def : v->second;
        };
        s.OnWriteString = [this](const std::string &sec, const std::string &name, const std::string &text) {
            // operator[] creates the section on its first write. A second write to the same name
            // replaces the text.
            Sections[sec][name] = text;
            Log.push_back(sec + "/" + name + "=" + text);
        };
        s.OnEraseSection = [this](const std::string &sec) {
            // Erasing a section that does not exist changes no map, but the call is still logged.
            Sections.erase(sec);
            Log.push_back("clear " + sec);
        };
    }
};

} // namespace

class tst_PropsStorage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Columns: the input line, the expected component, the expected property, and the success flag
    // the split returns. The line is split at its first dot, so "A.B.C" gives "A" and "B.C".
    // Blanks around each part are dropped. Failing rows still expect whichever side was present.
    void splitAndJoin_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("component");
        QTest::addColumn<QString>("property");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << "Edit4.Text"
                               << "Edit4"
                               << "Text" << true;
        QTest::newRow("blanks") << " Edit4 . Text "
                                << "Edit4"
                                << "Text" << true;
        QTest::newRow("first dot") << "A.B.C"
                                   << "A"
                                   << "B.C" << true;
        QTest::newRow("no property") << "Edit4."
                                     << "Edit4"
                                     << "" << false;
        QTest::newRow("no component") << ".Text"
                                      << ""
                                      << "Text" << false;
        QTest::newRow("no dot") << "Edit4"
                                << "Edit4"
                                << "" << false;
    }
    void splitAndJoin()
    {
        QFETCH(QString, line);
        std::string component, property;
        // The parts are compared even on rows where the split fails, so a partial result is part
        // of what is checked.
        QTEST(SplitStoredItem(line.toStdString(), component, property), "valid");
        QTEST(QString::fromStdString(component), "component");
        QTEST(QString::fromStdString(property), "property");
        // These join checks do not depend on the row. An empty component or property gives an
        // empty string rather than "Edit4." or ".Text".
        QCOMPARE(JoinStoredItem("Edit4", "Text"), std::string("Edit4.Text"));
        QCOMPARE(JoinStoredItem("", "Text"), std::string());
        QCOMPARE(JoinStoredItem("Edit4", ""), std::string());
    }

    void syncStoredList()
    {
        QObject window;
        auto *group = new QObject(&window);
        auto *edit = new QObject(group);
        edit->setObjectName("Edit1");
        // "edit1.Text" differs in case from the name Edit1, and edit sits two levels below window,
        // under group. "Missing" names no object, and "Edit1." has no property.
        TStoredLines lines{{"edit1.Text", nullptr}, {"Missing.Text", nullptr}, {"Edit1.", nullptr}};
        // FromWindow resolves each line to its object and removes lines that do not resolve. Only
        // the first line survives, matched in any case and found below a nested parent.
        SyncStoredList(&window, lines, TSyncDirection::FromWindow);
        QCOMPARE(lines.size(), size_t{1});
        QCOMPARE(lines[0].Object.data(), edit);
        edit->setObjectName("Renamed");
        lines.push_back({"Other.Text", nullptr});
        // ToNames rewrites each line's text from its object's current name. The added line with a
        // null object is removed, which leaves one line, "Renamed.Text".
        SyncStoredList(&window, lines, TSyncDirection::ToNames);
        QCOMPARE(lines.size(), size_t{1});
        QCOMPARE(lines[0].Text, std::string("Renamed.Text"));
    }

    // A property a class declares hides an inherited one spelled differently.
    void propInfoList()
    {
        TSample sample;
        // The list is built from the object's meta-object, so it holds inherited properties such
        // as QObject's objectName as well as the class's own.
        const TPropInfoList props(&sample);
        QVERIFY(props.Find("objectName"));
        QVERIFY(props.Find("CAPTION"));
        // A lookup in any case returns the property under its declared spelling.
        QCOMPARE(QByteArray(props.Find("caption")->name()), QByteArray("Caption"));
        // Find returns null for an unknown name, so a caller must check it before dereferencing.
        QVERIFY(!props.Find("Nothing"));
    }

    // Columns: the property, the value set on a sample, and the text expected in the backend.
    // Booleans are written as "True" and enumerations by key name. Doubles use "E" with no plus
    // sign or leading zeros: 1.5e20 gives "1.5E20" and -1e-5 gives "-1E-5".
    void textForms_data()
    {
        QTest::addColumn<QString>("property");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("integer") << "Number" << QVariant(-42) << "-42";
        QTest::newRow("character") << "Letter" << QVariant::fromValue('z') << "z";
        // A QChar is expected as the UTF-8 bytes of the character, not as its code.
        QTest::newRow("wide character") << "Wide" << QVariant::fromValue(QChar(0x00e9)) << "\xc3\xa9";
        QTest::newRow("Boolean") << "Flag" << QVariant(true) << "True";
        QTest::newRow("enumeration") << "Color" << QVariant::fromValue(TSample::clBlue) << "clBlue";
        QTest::newRow("set") << "Styles" << QVariant::fromValue(TSample::TStyles(TSample::fsBold | TSample::fsStrike))
                             << "[fsBold,fsStrike]";
        QTest::newRow("empty set") << "Styles" << QVariant::fromValue(TSample::TStyles()) << "[]";
        QTest::newRow("double") << "Ratio" << QVariant(0.1) << "0.1";
        QTest::newRow("double, exponent") << "Ratio" << QVariant(1.5e20) << "1.5E20";
        QTest::newRow("double, small") << "Ratio" << QVariant(-1e-5) << "-1E-5";
        QTest::newRow("single") << "Single" << QVariant(0.125f) << "0.125";
        // Text is trimmed on store, so " hello " is written as "hello".
        QTest::newRow("string trimmed") << "Caption" << QVariant(" hello ") << "hello";
    }
    // Each kind is written as its text and read back to the same value.
    void textForms()
    {
        QFETCH(QString, property);
        QFETCH(QVariant, value);
        QFETCH(QString, text);
        TSample sample;
        sample.setObjectName("S");
        // setProperty returns false when the row's value cannot be converted to the property's
        // type. Checking it keeps a bad row from passing with an unchanged default.
        QVERIFY(sample.setProperty(property.toUtf8(), value));
        Backend backend;
        TPropsStorage storage;
        backend.Bind(storage);
        storage.AObject = &sample;
        storage.Section = "Sec";
        // The prefix is put before the property name to form the value name, so Number is written
        // as "S_Number" in section "Sec".
        storage.Prefix = "S_";
        const TPropInfoList props(&sample);
        // The result of Find is dereferenced without a check, so every row must name an existing
        // property.
        storage.StoreProperty(*props.Find(property.toStdString()));
        QCOMPARE(QString::fromStdString(backend.Sections["Sec"]["S_" + property.toStdString()]), text);

        // A fresh object ensures the loaded value can come only from the backend.
        TSample fresh;
        storage.AObject = &fresh;
        storage.LoadProperty(*TPropInfoList(&fresh).Find(property.toStdString()));
        QVariant expected = value;
        // Caption is the one row that does not round-trip, because trimming on store turns " hello
        // " into "hello".
        if (property == "Caption")
            expected = QVariant("hello");
        QCOMPARE(fresh.property(property.toUtf8()), expected);
    }

    // Rows show how LoadProperty treats odd text. A malformed integer sets 0. "$" marks hex, so
    // "$10" gives 16. Empty text, an unknown enumeration name or a malformed float keeps the old
    // value. Enumeration names match in any case. Set words may be separated by blanks or commas,
    // unknown words are ignored, and the result replaces the old set, so fsBold is dropped.
    void loadRules_data()
    {
        QTest::addColumn<QString>("property");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QVariant>("result");
        QTest::newRow("integer malformed sets 0") << "Number"
                                                  << "12abc" << QVariant(0);
        QTest::newRow("integer hex") << "Number"
                                     << "$10" << QVariant(16);
        QTest::newRow("empty character keeps") << "Letter"
                                               << "" << QVariant::fromValue('q');
        QTest::newRow("enumeration any case") << "Color"
                                              << "CLGREEN" << QVariant::fromValue(TSample::clGreen);
        QTest::newRow("unknown enumeration keeps") << "Color"
                                                   << "clPink" << QVariant::fromValue(TSample::clBlue);
        QTest::newRow("set words") << "Styles"
                                   << "[ fsItalic ,nonsense fsUnderline]"
                                   << QVariant::fromValue(TSample::TStyles(TSample::fsItalic | TSample::fsUnderline));
        QTest::newRow("malformed float keeps") << "Ratio"
                                               << "1,5" << QVariant(2.5);
        QTest::newRow("float") << "Ratio"
                               << " 1.25 " << QVariant(1.25);
    }
    void loadRules()
    {
        QFETCH(QString, property);
        QFETCH(QString, stored);
        TSample sample;
        // The starting values differ from the defaults so that "keeps" rows can be told apart from
        // a reset: 'q' against 'a', clBlue against clRed, 2.5 against 0, and fsBold against no
        // flags.
        sample.Letter = 'q';
        sample.Color = TSample::clBlue;
        sample.Ratio = 2.5;
        sample.Styles = TSample::fsBold;
        Backend backend;
        // Seeds the value under the same section and "S_" prefix that the storage is given below.
        backend.Sections["Sec"]["S_" + property.toStdString()] = stored.toStdString();
        TPropsStorage storage;
        backend.Bind(storage);
        storage.AObject = &sample;
        storage.Section = "Sec";
        storage.Prefix = "S_";
        storage.LoadProperty(*TPropInfoList(&sample).Find(property.toStdString()));
        QTEST(sample.property(property.toUtf8()), "result");
    }

    // Lists go to their own section; references by name; owned objects property by property.
    void objectProperties()
    {
        QObject window;
        window.setObjectName("Window");
        // The sample is a child of the window so that SyncStoredList finds it as "Sample1".
        auto *sample = new TSample(&window);
        sample->setObjectName("Sample1");
        // Partner is parented to the window, not to the sample, so it is saved by name rather than
        // property by property.
        auto *partner = new QObject(&window);
        partner->setObjectName("Partner1");
        sample->Partner = partner;
        sample->Lines = {"a", " b "};
        // Inner is the sample's child, so it is saved through its own properties with joined
        // names: "Sample1_Inner" plus "Number" gives "Sample1_InnerNumber".
        sample->Inner = new TSample(sample);
        sample->Inner->Number = 7;
        TStoredLines lines{{"Sample1.Lines", nullptr},
                           {"Sample1.Partner", nullptr},
                           {"Sample1.Inner", nullptr},
                           {"Sample1.Bounds", nullptr}};
        SyncStoredList(&window, lines, TSyncDirection::FromWindow);
        Backend backend;
        {
            TPropsStorage storage;
            backend.Bind(storage);
            storage.Section = "Sec";
            // Value names come from the stored lines as "<component>_<property>", with no Prefix
            // set.
            storage.SaveStoredProps(&window, lines);
            QVERIFY(!storage.Owner);
        }
        // The list goes to its own section, "Sec.Sample1_Lines". That section is cleared before
        // any item is written, so items from an earlier, longer list cannot remain.
        QCOMPARE(backend.Log.front(), std::string("clear Sec.Sample1_Lines"));
        // The list section holds Count and Item<n>. Unlike a plain string property, items are kept
        // untrimmed, so " b " is stored as it is.
        QCOMPARE(backend.Sections["Sec.Sample1_Lines"],
                 (std::map<std::string, std::string>{{"Count", "2"}, {"Item0", "a"}, {"Item1", " b "}}));
        QCOMPARE(backend.Sections["Sec"]["Sample1_Partner"], std::string("Partner1"));
        QCOMPARE(backend.Sections["Sec"]["Sample1_InnerNumber"], std::string("7"));
        // Nothing is written for the QRect property Bounds.
        QVERIFY(backend.Sections["Sec"].count("Sample1_Bounds") == 0);

        // All three properties are reset so that the load has to restore each one.
        sample->Lines.clear();
        sample->Partner = nullptr;
        sample->Inner->Number = 0;
        {
            TPropsStorage storage;
            backend.Bind(storage);
            storage.Section = "Sec";
            storage.LoadStoredProps(&window, lines);
        }
        QCOMPARE(sample->Lines, QStringList({"a", " b "}));
        QCOMPARE(sample->Partner, partner);
        QCOMPARE(sample->Inner->Number, 7);

        // "(null)" clears a reference; an unknown name clears it too; an unknown owner changes nothing.
        auto loadPartner = [&](const std::string &text) {
            backend.Sections["Sec"]["Sample1_Partner"] = text;
            TPropsStorage storage;
            backend.Bind(storage);
            storage.Section = "Sec";
            // The line is built with its object already set, so no SyncStoredList call is needed.
            TStoredLines one{{"Sample1.Partner", sample}};
            storage.LoadStoredProps(&window, one);
        };
        // "(null)" is matched in any case.
        loadPartner("(NULL)");
        QCOMPARE(sample->Partner, nullptr);
        sample->Partner = partner;
        loadPartner("Nobody");
        QCOMPARE(sample->Partner, nullptr);
        sample->Partner = partner;
        // A dotted name whose first part is not a known window leaves the reference unchanged,
        // unlike a plain unknown name, which clears it.
        loadPartner("NoSuchWindow.Partner1");
        QCOMPARE(sample->Partner, partner);
    }
};

// The moc include is needed because the Q_OBJECT classes are defined in this .cpp file.
QTEST_MAIN(tst_PropsStorage)
#include "tst_propsstorage.moc"
