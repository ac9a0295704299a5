/*
 * Exercises the form class against a live platform, mostly by reading back Qt window flags, sizes
 * and visibility after each form property is set. Covered are the close path through OnCloseQuery
 * and OnClose, the main form and destroy order under an application object, modal loops, placement
 * records, window states and font fallback. Each test makes its own forms. Cleanup resets shared
 * state between tests. QTRY_ checks process events until the window manager's answer arrives or
 * time runs out.
 */
#include <memory>
#include <vector>

#include <QFontDatabase>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include "platform/ApplicationCore.h"
#include "ui/Graphics.h"
#include "ui/TApplication.h"
#include "ui/TEdit.h"
#include "ui/TForm.h"
#include "ui/TScreen.h"
#include "support/SkipOrFail.h"

class tst_Forms : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs after every test function. Closing a main form sets the terminated flag, so it is
    // cleared here; otherwise later tests would start already terminated.
    void cleanup()
    {
        ApplicationCore::SetTerminated(false);
        // Leftover top-level widgets are only hidden, never deleted here, because the test that
        // made them decides their lifetime.
        for (QWidget *w : QApplication::topLevelWidgets())
            w->hide();
    }

    // Only bsSizeable leaves the minimum and maximum size apart; the single and dialog styles must
    // fix the size.
    void captionSizeAndBorder_data()
    {
        QTest::addColumn<TBorderStyle>("style");
        QTest::addColumn<bool>("fixed");
        QTest::newRow("single") << TBorderStyle::bsSingle << true;
        QTest::newRow("dialog") << TBorderStyle::bsDialog << true;
        QTest::newRow("sizeable") << TBorderStyle::bsSizeable << false;
    }

    void captionSizeAndBorder()
    {
        QFETCH(TBorderStyle, style);
        QFETCH(bool, fixed);
        TForm form;
        // Border style before and after the size: both orders must end fixed.
        form.SetBorderStyle(style);
        form.SetCaption(QStringLiteral("Harbinet"));
        form.SetClientSize(196, 320);
        // The system menu alone: for every style, the flag checks below expect a close box but no
        // minimize or maximize button.
        form.SetBorderIcons(biSystemMenu);
        form.Show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.windowTitle(), QStringLiteral("Harbinet"));
        QCOMPARE(form.ClientWidth(), 196);
        QCOMPARE(form.ClientHeight(), 320);
        // A fixed form pins its minimum and maximum to the same size; a sizeable one keeps them
        // apart.
        QCOMPARE(form.minimumSize() == form.maximumSize(), fixed);
        QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(!(form.windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(form.windowFlags() & Qt::WindowCloseButtonHint);

        form.SetClientWidth(250); // a fixed form takes its new designed size
        QCOMPARE(form.ClientWidth(), 250);
        QCOMPARE(form.minimumWidth() == form.maximumWidth(), fixed);
    }

    void borderIconsAndStayOnTop()
    {
        TForm form;
        form.SetBorderStyle(TBorderStyle::bsDialog);
        // An empty icon set removes even the close box.
        form.SetBorderIcons(0);
        form.SetFormStyle(TFormStyle::fsStayOnTop);
        form.Show();
        QVERIFY(!(form.windowFlags() & Qt::WindowCloseButtonHint)); // no close box
        QVERIFY(form.windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(form.isVisible()); // changing flags of a shown form keeps it shown
    }

    void closeQueryRefusalKeepsFormOpen()
    {
        TForm form;
        bool allow = false;
        int closes = 0;
        // OnCloseQuery answers through canClose. Because allow starts false, the first two close
        // attempts are refused.
        form.OnCloseQuery = [&](QObject *sender, bool &canClose) {
            QCOMPARE(sender, &form);
            canClose = allow;
        };
        form.OnClose = [&](QObject *, TCloseAction &action) {
            ++closes;
            // OnClose is reached only once a close is allowed, and the action it is handed
            // defaults to caHide.
            QCOMPARE(action, TCloseAction::caHide);
        };
        form.Show();
        form.Close();
        QVERIFY(form.isVisible());
        QCOMPARE(closes, 0);
        form.close(); // the window manager's close box takes the same road
        QVERIFY(form.isVisible());
        allow = true;
        form.Close();
        QVERIFY(!form.isVisible());
        QCOMPARE(closes, 1);
    }

    void closeActions_data()
    {
        // caHide is left out here because it is the default already checked in
        // closeQueryRefusalKeepsFormOpen.
        QTest::addColumn<TCloseAction>("action");
        QTest::newRow("none") << TCloseAction::caNone;
        QTest::newRow("minimize") << TCloseAction::caMinimize;
        QTest::newRow("free") << TCloseAction::caFree;
    }

    void closeActions()
    {
        QFETCH(TCloseAction, action);
        // Heap form watched by a QPointer: after caFree the pointer turns null rather than
        // dangling.
        QPointer<TForm> form = new TForm;
        form->OnClose = [&](QObject *, TCloseAction &a) { a = action; };
        form->Show();
        form->Close();
        if (action == TCloseAction::caFree) {
            // Freeing may happen after Close returns, so the check polls while events run.
            QTRY_VERIFY(form.isNull());
            return;
        }
        // caNone and caMinimize both leave the form shown; only the window state tells them apart.
        QVERIFY(form->isVisible());
        QCOMPARE(form->WindowState(),
                 action == TCloseAction::caMinimize ? TWindowState::wsMinimized : TWindowState::wsNormal);
        // The form has no parent, so whatever was not freed by caFree is deleted here.
        delete form;
    }

    void closingMainFormTerminates()
    {
        TApplication app;
        TForm *main = nullptr;
        TForm *other = nullptr;
        // CreateForm fills the pointer it is given, and the first form created through the
        // application becomes its main form.
        app.CreateForm(main);
        app.CreateForm(other);
        QCOMPARE(app.MainForm(), main);
        other->Show();
        // Closing a form other than the main one must leave the application running.
        other->Close();
        QVERIFY(!app.Terminated());
        main->Show();
        main->Close();
        QVERIFY(app.Terminated());
    }

    void destroyOrderAndWholeControls()
    {
        std::vector<QString> seen;
        {
            TApplication app;
            TForm *first = nullptr;
            TForm *second = nullptr;
            app.CreateForm(first);
            app.CreateForm(second);
            auto *edit = new TEdit(first);
            edit->SetText(QStringLiteral("first edit"));
            // The lambda reads the edit's text inside OnDestroy, so the child edit must still be
            // alive when its parent form's OnDestroy fires.
            first->OnDestroy = [&seen, edit](QObject *) { seen.push_back(edit->Text()); };
            second->OnDestroy = [&seen](QObject *) { seen.push_back(QStringLiteral("second")); };
            auto *loose = new TForm; // not created through the application
            loose->OnDestroy = [&seen](QObject *) { seen.push_back(QStringLiteral("loose")); };
        }
        // Forms created through the application are destroyed in reverse creation order when it
        // goes out of scope. The loose form follows, although nothing here deletes it, and the
        // screen's form list is left empty.
        QCOMPARE(seen, (std::vector<QString>{"second", "first edit", "loose"}));
        QVERIFY(TScreen::Forms().empty());
    }

    void showAndActivateEvents()
    {
        TForm a, b;
        int shows = 0, activations = 0, deactivations = 0;
        a.OnShow = [&](QObject *) { ++shows; };
        a.OnActivate = [&](QObject *) { ++activations; };
        a.OnDeactivate = [&](QObject *) { ++deactivations; };
        a.Show();
        QCOMPARE(shows, 1);
        // OnShow fires within Show, but activation comes back from the window manager later, hence
        // the polling.
        QTRY_COMPARE(activations, 1);
        b.Show();
        // Showing b takes activation away from a.
        QTRY_COMPARE(deactivations, 1);
        a.activateWindow();
        QTRY_COMPARE(activations, 2);
        QCOMPARE(TForm::ActiveForm(), &a);
        a.Hide();
        a.Show();
        // Every Show after a Hide fires OnShow again.
        QCOMPARE(shows, 2);
    }

    // Without a window system there is no stacking order: showing asks for
    // nothing the platform would refuse with a warning on standard error.
    void showAsksNothingThePlatformCannotDo()
    {
        if (QGuiApplication::platformName() != QLatin1String("offscreen"))
            SKIP_OR_FAIL_ON_CI("needs the offscreen platform");
        // Any warning matching this pattern fails the test, which is how a request the platform
        // refuses is caught.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("does not support")));
        TForm form;
        form.Show();
        form.Hide();
        form.Show();
        QVERIFY(form.isVisible());
    }

    void showModalEndsWithModalResult()
    {
        TForm form;
        bool allow = false;
        form.OnCloseQuery = [&](QObject *, bool &canClose) { canClose = allow; };
        // The timer fires inside ShowModal's loop, so these checks run while the form is modal.
        // The nested timer lets the refused result pass through one turn of the loop before
        // retrying with the close allowed.
        QTimer::singleShot(0, &form, [&] {
            QVERIFY(form.IsModal());
            QVERIFY(form.isVisible());
            form.SetModalResult(win::mrOk); // refused by OnCloseQuery: the loop goes on
            QTimer::singleShot(0, &form, [&] {
                QVERIFY(form.isVisible());
                allow = true;
                form.SetModalResult(win::mrOk);
            });
        });
        QCOMPARE(form.ShowModal(), win::mrOk);
        QVERIFY(!form.isVisible());
        QVERIFY(!form.IsModal());

        // Closing without setting a modal result makes ShowModal return mrCancel.
        QTimer::singleShot(0, &form, [&] { form.Close(); });
        QCOMPARE(form.ShowModal(), win::mrCancel);
    }

    void placementRoundTrip()
    {
        TForm form;
        form.SetBorderStyle(TBorderStyle::bsSizeable);
        form.SetClientSize(100, 100);
        win::WINDOWPLACEMENT wp;
        wp.showCmd = win::SW_SHOWNORMAL;
        // Left, top, right and bottom give a 300 by 300 outer size, which Width and Height must
        // report.
        wp.rcNormalPosition = {100, 120, 400, 420};
        form.SetPlacement(wp);
        // SW_SHOWNORMAL shows a form that had not been shown yet.
        QVERIFY(form.isVisible());
        QCOMPARE(form.Left(), 100);
        QCOMPARE(form.Top(), 120);
        QCOMPARE(form.Width(), 300);
        QCOMPARE(form.Height(), 300);
        win::WINDOWPLACEMENT back;
        form.GetPlacement(back);
        QCOMPARE(back.showCmd, uint32_t(win::SW_SHOWNORMAL));
        QCOMPARE(back.rcNormalPosition.left, 100);
        QCOMPARE(back.rcNormalPosition.top, 120);
        QCOMPARE(back.rcNormalPosition.right, 400);
        QCOMPARE(back.rcNormalPosition.bottom, 420);

        wp.showCmd = win::SW_SHOWMINIMIZED;
        form.SetPlacement(wp);
        QCOMPARE(form.WindowState(), TWindowState::wsMinimized);
        form.GetPlacement(back);
        QCOMPARE(back.showCmd, uint32_t(win::SW_SHOWMINIMIZED));
        QCOMPARE(back.rcNormalPosition.left, 100); // the normal rectangle survives
    }

    void placementWithHideKeepsHiddenFormHidden()
    {
        TForm form;
        win::WINDOWPLACEMENT wp;
        // Starting from the form's own placement keeps the fields not set below at its current
        // values.
        form.GetPlacement(wp);
        wp.showCmd = win::SW_HIDE;
        wp.rcNormalPosition = {50, 60, 250, 260};
        form.SetPlacement(wp);
        // SW_HIDE moves the form but leaves it hidden.
        QVERIFY(!form.isVisible());
        QCOMPARE(form.Left(), 50);
        QCOMPARE(form.Top(), 60);
    }

    void windowStateAndScreen()
    {
        TForm form;
        form.Show();
        form.SetWindowState(TWindowState::wsMaximized);
        QCOMPARE(form.WindowState(), TWindowState::wsMaximized);
        form.SetWindowState(TWindowState::wsMinimized);
        QCOMPARE(form.WindowState(), TWindowState::wsMinimized);
        form.Hide();
        form.Show(); // showing keeps the minimized state
        QCOMPARE(form.WindowState(), TWindowState::wsMinimized);
        form.SetWindowState(TWindowState::wsNormal);
        QCOMPARE(form.WindowState(), TWindowState::wsNormal);
        QVERIFY(TScreen::Width() > 0);
        QVERIFY(TScreen::Height() > 0);
    }

    void fontFallsBackAtSamePixelHeight_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<int>("height");
        // Heights of -11 and -12 and 30 all must give that many pixels, since only the absolute
        // value is compared below.
        QTest::newRow("MS Sans Serif") << "MS Sans Serif" << -11;
        QTest::newRow("arial") << "arial" << -12;
        QTest::newRow("System") << "System" << 30;
    }

    void fontFallsBackAtSamePixelHeight()
    {
        QFETCH(QString, family);
        QFETCH(int, height);
        TForm form;
        form.SetFontSpec(family, height);
        QCOMPARE(form.font().pixelSize(), std::abs(height));
        // A family missing from the font database falls back to the general system font, at the
        // same pixel size.
        const QString expected =
            QFontDatabase::hasFamily(family) ? family : QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
        QCOMPARE(form.font().family(), expected);
        // The free font helper must keep the same pixel height when it adds bold.
        const QFont bold = ui::MakeFont(family, height, ui::TFontStyle::Bold);
        QVERIFY(bold.bold());
        QCOMPARE(bold.pixelSize(), std::abs(height));
    }
};

QTEST_MAIN(tst_Forms)
#include "tst_forms.moc"
