/*
 * Exercises TLineSocket, the line-cutting socket that a TBasicServerSocket accepts, over real
 * loopback connections. LineServer listens. Its accept handler copies the LineEnd and Options
 * fields into each new connection before any byte can arrive, so a test sets those fields after
 * construction and before Connect. Received lines collect in Lines, and Held shows the bytes still
 * waiting in the read buffer. Tests send batches from a LoopbackPeer and wait on TotalReceived
 * before checking, so every assertion sees data the connection has already taken in.
 */
#include <memory>
#include <string>
#include <vector>

#include <QtTest>

#include "net/EBufferedSocketException.h"
#include "net/TBasicServerSocket.h"
#include "net/TLineSocket.h"
#include "tst_serversocket_fixture.h"

using namespace fixture;

// A server accepting line sockets configured before their first byte arrives.
class LineServer {
public:
    LineServer() : Rec(Server)
    {
        // Assigning OnAccept replaces any accept handler set before it, so the Accept report is
        // pushed to Rec here by hand.
        Server.OnAccept = [this](QObject *, TSocketBase *s) {
            Rec.Reports.push_back({Report::Accept, -1, s});
            Connection = dynamic_cast<TLineSocket *>(s);
            Connection->LineEnd = LineEnd;
            Connection->LineOptions = Options;
            // Lines from any other sender are ignored, so only the last accepted connection feeds
            // Lines.
            Connection->OnLine = [this](TLineSocketBase *sender, const std::string &line) {
                if (sender == Connection)
                    Lines.push_back(line);
            };
        };
        Port = ListenOnLoopback(Server);
    }

    // The accept itself happens later in the event loop, which is why tests wait on Connection
    // after this returns.
    bool Connect() { return PeerSocket.Connect(Port) == 0; }
    // Reads 0 until a connection is accepted, so a QTRY_COMPARE on it simply keeps waiting.
    uint64_t Received() const { return Connection ? Connection->TotalReceived() : 0; }
    // Needs Connection to be set; it copies ReadCount bytes from the start of the read buffer, the
    // part not yet cut into lines.
    std::string Held() const { return std::string(Connection->ReadBuffer(), size_t(Connection->ReadCount())); }

    TBasicServerSocket Server;
    Recorder Rec;
    LoopbackPeer PeerSocket;
    uint16_t Port = 0;
    TLineEnd LineEnd = leCRLF;
    TLineOptions Options = loAutoFlush | loAutoReadLines;
    TLineSocket *Connection = nullptr;
    std::vector<std::string> Lines;
};

class tst_LineSocket : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void defaults();
    void cutsLines_data();
    void cutsLines();
    void withoutAutoReadLinesNothingIsExtracted();
    void lineWithoutEndIsDroppedOnce_data();
    void lineWithoutEndIsDroppedOnce();
    void fullBufferHandlerThatTakesBytesKeepsThem();
    void writeLnFlushesWhenAutoFlushIsSet_data();
    void writeLnFlushesWhenAutoFlushIsSet();
    void writeLnThatDoesNotFitQueuesNothing();
};

void tst_LineSocket::defaults()
{
    TBasicServerSocket server;
    TLineSocket socket(&server);
    QCOMPARE(socket.LineEnd, leCRLF);
    QCOMPARE(socket.LineOptions, TLineOptions(loAutoFlush | loAutoReadLines));
    QCOMPARE(socket.TerminatorText(), std::string("\r\n"));
    socket.LineEnd = leCR;
    QCOMPARE(socket.TerminatorText(), std::string("\r"));
    socket.LineEnd = leLF;
    QCOMPARE(socket.TerminatorText(), std::string("\n"));
    QCOMPARE(socket.ReadBufferSize(), 1024);
    QCOMPARE(socket.WriteBufferSize(), 1024);
}

void tst_LineSocket::cutsLines_data()
{
    QTest::addColumn<int>("lineEnd");
    QTest::addColumn<bool>("keep");
    QTest::addColumn<QList<QByteArray>>("batches");
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<QByteArray>("held");

    // 1022 bytes plus the two-byte CR LF make exactly the 1024-byte read buffer checked in
    // defaults, so those rows test a line that fills the buffer to its last byte and is still cut.
    const QByteArray line1022(1022, 'x');
    using L = QList<QByteArray>;
    QTest::newRow("line and rest") << int(leCRLF) << false << L{"ab\r\ncd"} << L{"ab"} << QByteArray("cd");
    QTest::newRow("keep terminator") << int(leCRLF) << true << L{"ab\r\ncd"} << L{"ab\r\n"} << QByteArray("cd");
    // A terminator split across two reads must still be found: "ab\r" is held until "\ncd\r\n"
    // arrives, then both lines are cut.
    QTest::newRow("CR and LF in two batches")
        << int(leCRLF) << false << L{"ab\r", "\ncd\r\n"} << L{"ab", "cd"} << QByteArray();
    // Under leCRLF only the pair counts: in "\r\r\n" the first CR is data, giving the line "\r".
    QTest::newRow("CR CR LF") << int(leCRLF) << false << L{"\r\r\n"} << L{"\r"} << QByteArray();
    QTest::newRow("lone LF is data") << int(leCRLF) << false << L{"a\nb\r\n"} << L{"a\nb"} << QByteArray();
    QTest::newRow("1022 bytes and CR LF fill the buffer")
        << int(leCRLF) << false << L{line1022 + "\r\n"} << L{line1022} << QByteArray();
    QTest::newRow("full line, then more")
        << int(leCRLF) << false << L{line1022 + "\r\nnext\r\nta"} << L{line1022, "next"} << QByteArray("ta");
    // An empty line between two others is still delivered: "1\r\n\r\n3\r\n" gives "1", "" and "3".
    QTest::newRow("several in one batch")
        << int(leCRLF) << false << L{"1\r\n\r\n3\r\n"} << L{"1", "", "3"} << QByteArray();
    QTest::newRow("LF ends") << int(leLF) << false << L{"a\nb\n", "c"} << L{"a", "b"} << QByteArray("c");
    QTest::newRow("CR ends, kept") << int(leCR) << true << L{"a\rb"} << L{"a\r"} << QByteArray("b");
}

void tst_LineSocket::cutsLines()
{
    QFETCH(int, lineEnd);
    QFETCH(bool, keep);
    QFETCH(QList<QByteArray>, batches);
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QByteArray, held);

    LineServer s;
    s.LineEnd = TLineEnd(lineEnd);
    if (keep)
        s.Options |= loKeepTerminator;
    QVERIFY(s.Connect());
    QTRY_VERIFY(s.Connection);
    uint64_t sent = 0;
    for (const QByteArray &batch : batches) {
        // Each batch is taken in before the next one is sent.
        QVERIFY(s.PeerSocket.Send(batch.toStdString()));
        sent += uint64_t(batch.size());
        // TotalReceived counts bytes already cut into lines too, so it can be compared with the
        // running total sent.
        QTRY_COMPARE(s.Received(), sent);
    }
    std::vector<std::string> expected;
    for (const QByteArray &line : lines)
        expected.push_back(line.toStdString());
    QCOMPARE(s.Lines, expected);
    QCOMPARE(QByteArray::fromStdString(s.Held()), held);
    QVERIFY(s.Rec.Exceptions.empty());
    // Cutting lines automatically still leaves the read notification reported to Rec.
    QVERIFY(s.Rec.Count(Report::Read) >= 1);
}

void tst_LineSocket::withoutAutoReadLinesNothingIsExtracted()
{
    LineServer s;
    // Without loAutoReadLines the OnLine handler is never called, and lines must be pulled out
    // with ReadLn.
    s.Options = loAutoFlush;
    QVERIFY(s.Connect());
    QTRY_VERIFY(s.Connection);
    QVERIFY(s.PeerSocket.Send("one\r\ntwo\r\n"));
    QTRY_COMPARE(s.Received(), uint64_t(10));
    QVERIFY(s.Lines.empty());
    QVERIFY(!s.Connection->ExtractLine());
    std::string line;
    // The false argument drops the terminator: of the 10 bytes "one\r\ntwo\r\n" it returns "one"
    // and leaves "two\r\n" held.
    QVERIFY(s.Connection->ReadLn(line, s.Connection->TerminatorText(), false));
    QCOMPARE(line, std::string("one"));
    QCOMPARE(s.Held(), std::string("two\r\n"));
}

void tst_LineSocket::lineWithoutEndIsDroppedOnce_data()
{
    QTest::addColumn<bool>("peerCloses");
    QTest::newRow("peer stays") << false;
    QTest::newRow("peer closes at once") << true;
}

void tst_LineSocket::lineWithoutEndIsDroppedOnce()
{
    QFETCH(bool, peerCloses);
    LineServer s;
    int emptied = 0;
    QVERIFY(s.Connect());
    QTRY_VERIFY(s.Connection);
    s.Connection->OnReadBufferEmpty = [&](TBufferedSocketBase *) { ++emptied; };
    // Five kilobytes with no terminator: each time the 1024-byte buffer fills without a line end
    // its contents are dropped, so OnReadBufferEmpty fires 5 times, yet the full-buffer exception
    // is raised only for the first drop.
    const std::string flood(5 * 1024, 'z');
    QVERIFY(s.PeerSocket.Send(flood));
    if (peerCloses) {
        s.PeerSocket.Close();
        // The close drain ends, the connection is reported and freed.
        QTRY_COMPARE(s.Rec.Count(Report::Disconnect), 1);
        QTRY_COMPARE(s.Server.Connections().Count(), 0);
        QVERIFY(s.Rec.Exceptions.size() <= 1);
        return;
    }
    QTRY_COMPARE(s.Received(), uint64_t(flood.size()));
    QCOMPARE(s.Rec.Exceptions, std::vector<std::string>{"Read buffer full, user did not flush"});
    QCOMPARE(s.Connection->ReadCount(), 0); // every full kilobyte was dropped
    QCOMPARE(emptied, 5);
    QVERIFY(s.Lines.empty());
    QVERIFY(s.Connection->Connected());
    QCOMPARE(s.Server.Connections().IndexOf(s.Connection), 0);
    QVERIFY(s.Rec.Count(Report::Read) >= 1); // silent drops are still reported

    // Still watched: later data is received normally, later floods raise nothing.
    QVERIFY(s.PeerSocket.Send(std::string(2048, 'y') + "hello\r\n"));
    QTRY_COMPARE(s.Lines, std::vector<std::string>{"hello"});
    QCOMPARE(s.Rec.Exceptions.size(), size_t(1));
    QVERIFY(s.Connection->Connected());
}

void tst_LineSocket::fullBufferHandlerThatTakesBytesKeepsThem()
{
    LineServer s;
    QVERIFY(s.Connect());
    QTRY_VERIFY(s.Connection);
    std::string taken;
    // Reading up to 100 bytes inside the handler frees room, so the connection keeps its bytes
    // instead of dropping the full buffer.
    s.Connection->OnReadBufferFull = [&](TBufferedSocketBase *sender) {
        char chunk[100];
        const int n = sender->Read(chunk, sizeof chunk);
        taken.append(chunk, size_t(n));
    };
    std::string data(1500, 'q');
    // One different byte near the front makes the final comparison also catch bytes taken out of
    // order.
    data[1] = 'r';
    QVERIFY(s.PeerSocket.Send(data));
    QTRY_COMPARE(s.Received(), uint64_t(data.size()));
    QVERIFY(s.Rec.Exceptions.empty());
    // Each time the buffer fills up the handler makes room, so nothing is dropped.
    QVERIFY(taken.size() >= 100);
    // What the handler took, followed by what is still held, must equal every byte sent, in order.
    QCOMPARE(taken + s.Held(), data);
}

void tst_LineSocket::writeLnFlushesWhenAutoFlushIsSet_data()
{
    QTest::addColumn<bool>("autoFlush");
    QTest::addColumn<bool>("fromBuffer");
    QTest::newRow("auto flush") << true << false;
    QTest::newRow("auto flush, from buffer") << true << true;
    QTest::newRow("held until flushed") << false << false;
}

void tst_LineSocket::writeLnFlushesWhenAutoFlushIsSet()
{
    QFETCH(bool, autoFlush);
    QFETCH(bool, fromBuffer);
    LineServer s;
    s.Options = autoFlush ? loAutoFlush | loAutoReadLines : loAutoReadLines;
    QVERIFY(s.Connect());
    QTRY_VERIFY(s.Connection);
    TLineSocket *c = s.Connection;
    const bool queued = fromBuffer ? c->WriteLnFromBuffer("hi there", c->TerminatorText())
                                   : c->WriteLn("hi there", c->TerminatorText());
    QVERIFY(queued);
    if (autoFlush) {
        // With loAutoFlush the line is sent at once, leaving the write buffer empty.
        QCOMPARE(c->WriteCount(), 0);
    } else {
        QCOMPARE(std::string(c->WriteBuffer(), size_t(c->WriteCount())), std::string("hi there\r\n"));
        c->Flush();
    }
    std::string got;
    // Bytes may arrive in several pieces, so they are collected until the 10 bytes of "hi
    // there\r\n" are in.
    QTRY_VERIFY((got += s.PeerSocket.ReceiveNow()).size() >= 10);
    QCOMPARE(got, std::string("hi there\r\n"));
}

void tst_LineSocket::writeLnThatDoesNotFitQueuesNothing()
{
    TBasicServerSocket server;
    TLineSocket socket(&server); // not connected: flushing sends nothing
    QVERIFY(socket.WriteBlock(std::string(1000, 'a').data(), 1000));
    // The 1000 queued bytes leave 24 of 1024 free. 23 bytes plus CR LF make 25, so the whole line
    // is refused and no part of it is queued.
    QVERIFY(!socket.WriteLn(std::string(23, 'b'), "\r\n"));
    QCOMPARE(socket.WriteCount(), 1000);
    QVERIFY(!socket.WriteLnFromBuffer(std::string(23, 'b').c_str(), "\r\n"));
    QCOMPARE(socket.WriteCount(), 1000);
    int full = 0;
    socket.OnWriteBufferFull = [&](TBufferedSocketBase *) { ++full; };
    // 22 bytes plus CR LF make exactly 24, which fills the buffer to 1024 and raises
    // OnWriteBufferFull once.
    QVERIFY(socket.WriteLn(std::string(22, 'b'), "\r\n"));
    QCOMPARE(socket.WriteCount(), 1024);
    QCOMPARE(full, 1);
    QCOMPARE(std::string(socket.WriteBuffer() + 1000, 24), std::string(22, 'b') + "\r\n");
}

QTEST_GUILESS_MAIN(tst_LineSocket)
#include "tst_linesocket.moc"
