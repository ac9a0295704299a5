/*
 * Checks the About box: its captions and size, that its icon is a real 32 by 32 picture, and that
 * OK closes it when it is shown modally.
 */
#include <QImage>
#include <QTest>
#include <QTimer>

#include "ui/TButton.h"
#include "ui/TImage.h"
#include "ui/TLabel.h"
#include "app/Unit5.h"
#include "ui/WindowTypes.h"

class tst_About : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void showsProgramCreditsAndIcon()
    {
        TfrmPSAbout about;
        QCOMPARE(about.Caption(), QStringLiteral("About"));
        QCOMPARE(about.ClientWidth(), 225);
        QCOMPARE(about.ClientHeight(), 226);
        QCOMPARE(about.Label1->Caption(), QStringLiteral("Harbinet 1.0"));
        QCOMPARE(about.Label3->Caption(), QStringLiteral("Written by the Harbinet developers"));
        QVERIFY(about.Label2->Caption().contains(QStringLiteral("test")));
        QVERIFY(about.Label2->Caption().contains(QStringLiteral("report")));
        QVERIFY(about.Label2->WordWrap());
        QCOMPARE(about.Button1->Caption(), QStringLiteral("OK"));

        // The icon is drawn from the program's own picture: 32 x 32 and not blank.
        const QImage icon = about.Image1->pixmap().toImage();
        QCOMPARE(icon.size(), QSize(32, 32));
        int opaque = 0;
        for (int y = 0; y < icon.height(); ++y)
            for (int x = 0; x < icon.width(); ++x)
                opaque += qAlpha(icon.pixel(x, y)) > 0 ? 1 : 0;
        // More than a quarter of the 1024 pixels, that is over 256, must have some opacity; the
        // count is printed on failure.
        QVERIFY2(opaque > 32 * 32 / 4, qPrintable(QString::number(opaque)));
    }

    void okEndsTheModalBox()
    {
        TfrmPSAbout about;
        bool shown = false;
        // A zero-delay timer fires once ShowModal is running its loop, so the lambda can see the
        // box visible and modal before it clicks OK.
        QTimer::singleShot(0, this, [&] {
            shown = about.isVisible() && about.IsModal();
            about.Button1->Click();
        });
        about.ShowModal();
        QVERIFY(shown);
        // After ShowModal returns, the box must be hidden and no longer modal.
        QVERIFY(!about.isVisible());
        QVERIFY(!about.IsModal());
    }
};

QTEST_MAIN(tst_About)
#include "tst_about.moc"
