/*
 * Tests TUrlLabel. init installs a shell execute handler for every test that records each request
 * in opened_ instead of opening anything. The label opens its URL, or its caption when the URL is
 * blank, on Click or on release of the left button. While that button is held, the label swaps its
 * colour for ActiveColor. Its popup menu offers one action, which copies the caption to the
 * clipboard.
 */
#include <optional>

#include <QMenu>
#include <QTest>

#include "ui/Clipboard.h"
#include "ui/Shell.h"
#include "controls/UrlLabel.h"

class tst_UrlLabel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void looksLikeALink();
    void clickTargets_data();
    void clickTargets();
    void clickRunsOnClickFirst();
    void colourSwapWhileLeftButtonHeld();
    void otherButtonsKeepColour();
    void copyCopiesCaption();

private:
    QList<win::ShellExecuteRequest> opened_;
};

void tst_UrlLabel::init()
{
    opened_.clear();
    // Returning SHELL_OK makes every open look successful to the label.
    win::SetShellExecuteHandler([this](const win::ShellExecuteRequest &r) {
        opened_ << r;
        return win::SHELL_OK;
    });
}

void tst_UrlLabel::cleanup()
{
    win::SetShellExecuteHandler(nullptr);
}

void tst_UrlLabel::looksLikeALink()
{
    TUrlLabel label;
    QCOMPARE(label.cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(label.Color(), ui::TColor(16711680));
    QCOMPARE(label.ActiveColor(), ui::TColor(8388736));
    QVERIFY(label.font().underline());
    QCOMPARE(label.PopupMenu()->actions().size(), 1);
    QCOMPARE(label.PopupMenu()->actions().first()->text(), QStringLiteral("Copy"));
    // With the label as parent, Qt deletes the menu together with the label.
    QCOMPARE(label.PopupMenu()->parent(), &label);
}

void tst_UrlLabel::clickTargets_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<std::optional<QString>>("opened");
    // A non-blank URL is passed exactly as given, spaces included. The caption takes over only
    // when the URL holds nothing but spaces or control characters, and when both are blank no
    // request is made.
    QTest::newRow("URL set") << "http://www.example.net/"
                             << "Example" << std::optional<QString>("http://www.example.net/");
    QTest::newRow("URL kept untrimmed") << " http://a.example/ "
                                        << "x" << std::optional<QString>(" http://a.example/ ");
    QTest::newRow("empty URL: caption") << ""
                                        << "http://caption.example/"
                                        << std::optional<QString>("http://caption.example/");
    QTest::newRow("spaces-only URL: caption")
        << "   "
        << "http://caption.example/" << std::optional<QString>("http://caption.example/");
    QTest::newRow("control characters count as blank") << "\t\r\n"
                                                       << "c" << std::optional<QString>("c");
    QTest::newRow("both blank: nothing") << " "
                                         << "  " << std::optional<QString>();
    QTest::newRow("both empty: nothing") << ""
                                         << "" << std::optional<QString>();
}

void tst_UrlLabel::clickTargets()
{
    QFETCH(QString, url);
    QFETCH(QString, caption);
    QFETCH(std::optional<QString>, opened);
    TUrlLabel label;
    label.SetURL(url);
    label.SetCaption(caption);
    label.Click();
    if (!opened) {
        QVERIFY(opened_.isEmpty());
        return;
    }
    QCOMPARE(opened_.size(), 1);
    const win::ShellExecuteRequest &r = opened_.first();
    QCOMPARE(r.File, *opened);
    // Each request uses the open verb and show command 1, with no parameters, no directory and no
    // owner window.
    QCOMPARE(r.Verb, QStringLiteral("open"));
    QVERIFY(r.Parameters.isEmpty());
    QVERIFY(r.Directory.isEmpty());
    QCOMPARE(r.ShowCmd, 1);
    QCOMPARE(r.Owner, nullptr);
}

void tst_UrlLabel::clickRunsOnClickFirst()
{
    TUrlLabel label;
    label.SetURL(QStringLiteral("http://www.example.net/"));
    qsizetype openedBefore = -1;
    label.OnClick = [&](QObject *) { openedBefore = opened_.size(); };
    label.Click();
    // OnClick ran while nothing had been opened yet, so it is called before the shell request.
    QCOMPARE(openedBefore, 0);
    QCOMPARE(opened_.size(), 1);
}

void tst_UrlLabel::colourSwapWhileLeftButtonHeld()
{
    TUrlLabel label;
    label.SetCaption(QStringLiteral("http://caption.example/"));
    label.SetColor(ui::clRed); // the colour from before the press comes back
    label.show();
    QVERIFY(QTest::qWaitForWindowExposed(&label));
    QTest::mousePress(&label, Qt::LeftButton, {}, QPoint(2, 2));
    // Pressing the left button switches Color to the active colour, clPurple by default.
    QCOMPARE(label.Color(), ui::clPurple);
    QVERIFY(opened_.isEmpty()); // opening waits for the release
    QTest::mouseRelease(&label, Qt::LeftButton, {}, QPoint(2, 2));
    QCOMPARE(label.Color(), ui::clRed);
    QCOMPARE(opened_.size(), 1);
    // Another active colour takes effect at the next press.
    label.SetActiveColor(ui::clGreen);
    QTest::mousePress(&label, Qt::LeftButton, {}, QPoint(2, 2));
    QCOMPARE(label.Color(), ui::clGreen);
    QTest::mouseRelease(&label, Qt::LeftButton, {}, QPoint(2, 2));
    QCOMPARE(label.Color(), ui::clRed);
}

void tst_UrlLabel::otherButtonsKeepColour()
{
    TUrlLabel label;
    label.SetCaption(QStringLiteral("http://caption.example/"));
    label.show();
    QVERIFY(QTest::qWaitForWindowExposed(&label));
    QTest::mousePress(&label, Qt::MiddleButton, {}, QPoint(2, 2));
    // The middle button leaves Color at its default, clBlue, and opens nothing.
    QCOMPARE(label.Color(), ui::clBlue);
    QTest::mouseRelease(&label, Qt::MiddleButton, {}, QPoint(2, 2));
    QCOMPARE(label.Color(), ui::clBlue);
    QVERIFY(opened_.isEmpty());
}

void tst_UrlLabel::copyCopiesCaption()
{
    TUrlLabel label;
    label.SetCaption(QStringLiteral("http://caption.example/"));
    label.SetURL(QStringLiteral("http://other.example/"));
    // Setting other text first makes sure the clipboard value comes from the action.
    win::SetClipboardText(QStringLiteral("before"));
    label.PopupMenu()->actions().first()->trigger();
    // The caption is copied, not the URL.
    QCOMPARE(win::GetClipboardText(), QStringLiteral("http://caption.example/"));
    QVERIFY(opened_.isEmpty());
}

QTEST_MAIN(tst_UrlLabel)
#include "tst_urllabel.moc"
