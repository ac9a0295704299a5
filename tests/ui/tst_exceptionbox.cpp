/*
 * Checks on the xcb platform that exceptions handled while an exception box is already open do not
 * open another box. The first HandleException call blocks inside its box. A zero-delay timer fires
 * during that wait, floods ten more exceptions, counts the visible boxes and clicks Ok. The
 * application must then list the ten as routed, in order.
 */
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "platform/ApplicationCore.h"
#include "core/Exception.h"
#include "ui/TApplication.h"

// The real exception box on a real X server: one box, the rest routed.
class tst_ExceptionBox : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void floodWhileTheBoxIsOpen()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        TApplication app;
        app.SetTitle(QStringLiteral("Harbinet"));
        int boxesSeen = 0;
        QString title, text;
        // The timer can only fire once an event loop runs, which here is the box's own loop inside
        // the HandleException call below. Capturing by reference works because the lambda ends
        // before the checks that follow.
        QTimer::singleShot(0, this, [&] {
            QMessageBox *box = nullptr;
            QTRY_VERIFY((box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) != nullptr);
            title = box->windowTitle();
            text = box->text();
            for (int i = 1; i <= 10; ++i)
                ApplicationCore::HandleException(nullptr, Exception("flood " + std::to_string(i)));
            for (QWidget *w : QApplication::topLevelWidgets())
                boxesSeen += qobject_cast<QMessageBox *>(w) != nullptr && w->isVisible();
            // Clicking Ok ends the box's loop, and only then does the HandleException call below
            // return.
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        });
        ApplicationCore::HandleException(nullptr, Exception("Error 10048 (Address already in use)"));
        QCOMPARE(boxesSeen, 1);
        QCOMPARE(title, QStringLiteral("Harbinet"));
        QCOMPARE(text, QStringLiteral("Error 10048 (Address already in use)"));
        QCOMPARE(app.RoutedExceptions().size(), 10);
        QCOMPARE(app.RoutedExceptions().first(), QStringLiteral("flood 1"));
        QCOMPARE(app.RoutedExceptions().last(), QStringLiteral("flood 10"));
    }
};

QTEST_MAIN(tst_ExceptionBox)
#include "tst_exceptionbox.moc"
