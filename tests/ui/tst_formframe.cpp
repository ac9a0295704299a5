#include <QTest>

#include "ui/TForm.h"

// Width and Height are the outer size, frame included; the frame is the
// window manager's and is known only some time after the window is shown.
class tst_FormFrame : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void outerWidthOnceFramed_data()
    {
        QTest::addColumn<bool>("beforeShowing");
        QTest::newRow("set before the window is framed") << true;
        QTest::newRow("set once it is framed") << false;
    }

    void outerWidthOnceFramed()
    {
        QFETCH(bool, beforeShowing);
        TForm form;
        form.SetBorderStyle(TBorderStyle::bsSingle);
        form.SetClientSize(196, 320);
        if (beforeShowing)
            form.SetWidth(203);
        form.Show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTRY_VERIFY2(form.frameGeometry().width() > form.width(), "the window manager drew no frame");
        if (!beforeShowing)
            form.SetWidth(203);
        QTRY_COMPARE(form.Width(), 203);
        QCOMPARE(form.ClientWidth(), 203 - (form.frameGeometry().width() - form.width()));
        QCOMPARE(form.ClientHeight(), 320);
    }
};

QTEST_MAIN(tst_FormFrame)
#include "tst_formframe.moc"
