// Error texts and the messages RaiseSockError builds from them.

#include <QTest>

#include "net/WinsockAPI.h"

// Checks ErrorText's mapping from numbers to texts, and the messages RaiseSockError builds from a
// library code and an engine message number.
class tst_WinsockApiErrors : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Zero gives an empty text. Gaps between codes, negative numbers and numbers past the last
    // message give "Unknown Error n". Numbers in the 20000 range give the engine's message
    // templates exactly as stored, placeholders and spellings included.
    void errorText_data()
    {
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << 0 << "";
        QTest::newRow("would block") << 10035 << "Operation would block";
        QTest::newRow("in use") << 10048 << "Address already in use";
        QTest::newRow("no buffers") << 10055 << "No buffer space available";
        QTest::newRow("in progress, comma") << 10037 << "Operation, already in progress";
        QTest::newRow("last library code") << 10101 << "Socket Disconnected";
        QTest::newRow("host not found") << 11001 << "Host not found";
        QTest::newRow("no data") << 11004 << "Valid name, no data record of requested type";
        QTest::newRow("gap in the codes") << 10072 << "Unknown Error 10072";
        QTest::newRow("unknown") << 12345 << "Unknown Error 12345";
        QTest::newRow("negative") << -7 << "Unknown Error -7";
        QTest::newRow("engine message") << 20013 << "Error %d (%s) listining";
        QTest::newRow("engine text") << 20026 << "No Socket Class Defined";
        QTest::newRow("past the messages") << 20027 << "Unknown Error 20027";
    }
    void errorText()
    {
        QFETCH(int, number);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(ErrorText(number)), text);
    }

    // A template with placeholders receives the code first and ErrorText(code) second. A template
    // without placeholders is used as it is, whatever the code. Message 0 means the bare
    // ErrorText(code), and an unknown message number reports that number, not the code.
    void raiseSockError_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("message");
        QTest::addColumn<QString>("text");
        QTest::newRow("code first, text second")
            << 10048 << 20007 << "Error 10048 (Address already in use) Binding Socket";
        QTest::newRow("refused") << 10061 << 20008 << "Error 10061 (Connection refused) connecting";
        QTest::newRow("misspelt receiving") << 10054 << 20014 << "Error 10054 (Connection reset by peer) recieving";
        QTest::newRow("start-up") << 10092 << 20016
                                  << "Error 10092 (WINSOCK DLL Version out of range) starting up WinSock";
        QTest::newRow("unknown code in a template") << 4242 << 20015 << "Error 4242 (Unknown Error 4242) sending";
        QTest::newRow("no placeholder") << 0 << 20018 << "Socket not open";
        QTest::newRow("no placeholder ignores the code") << 10061 << 20017 << "No address specified";
        QTest::newRow("bare library error") << 10093 << 0 << "Successful WSASTARTUP not yet performed";
        QTest::newRow("bare, already connected") << 10056 << 0 << "Socket is already connected";
        QTest::newRow("bare, nothing at all") << 0 << 0 << "";
        QTest::newRow("unknown message number") << 10061 << 12345 << "Unknown Error 12345";
        QTest::newRow("already loaded") << 0 << 20022 << "Winsock DLL Already Loaded, Cannot change name";
    }
    void raiseSockError()
    {
        QFETCH(int, code);
        QFETCH(int, message);
        QFETCH(QString, text);
        try {
            RaiseSockError(code, message);
            QFAIL("RaiseSockError returned");
        } catch (const ESockError &e) {
            QCOMPARE(QString::fromStdString(e.Message), text);
            // what() must give the same text as Message.
            QCOMPARE(QString::fromUtf8(e.what()), text);
        }
    }
};

QTEST_GUILESS_MAIN(tst_WinsockApiErrors)
#include "tst_winsockapierrors.moc"
