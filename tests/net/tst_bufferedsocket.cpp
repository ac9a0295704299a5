/*
 * Checks the buffered socket: a read buffer and a write buffer of fixed size, each with a count of
 * held bytes, pull-ups that drop bytes from the front, block, record, line and stream transfers,
 * and the notifications fired when a buffer fills, empties, receives or sends. Size and write
 * checks use a socket that is never connected, owned by a bare server. Read, flush and error
 * checks go through BufferedServer, which accepts loopback connections as buffered sockets and
 * keeps the last one, while a LoopbackPeer sends and receives on the other end. Misuse raises
 * EBufferedSocketException, caught through RaisedMessage. An error raised inside a notification
 * reaches the application's exception handler instead.
 */
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <QBuffer>
#include <QtTest>

#include "net/EBufferedSocketException.h"
#include "net/TBasicServerSocket.h"
#include "net/TBufferedSocketBase.h"
#include "support/RaisedMessage.h"
#include "tst_serversocket_fixture.h"

using namespace fixture;

namespace {

// Buffers of a chosen size, for the size check of the constructor.
class SizedSocket : public TBufferedSocketBase {
public:
    // Passes chosen read and write sizes to the base constructor so that sizes below one can be
    // tried.
    SizedSocket(TSockCtrl *owner, int readSize, int writeSize) : TBufferedSocketBase(owner, readSize, writeSize) {}
};

// A server accepting plain buffered sockets, holding on to the last one.
class BufferedServer {
public:
    // Rec is bound to Server before OnAccept is set, and listening starts last, so the handler is
    // in place before any connection. A non-empty Greeting is queued in the accepted socket's
    // write buffer during OnAccept.
    BufferedServer() : Rec(Server)
    {
        Server.OnAccept = [this](QObject *, TSocketBase *s) {
            Rec.Reports.push_back({Report::Accept, -1, s});
            Connection = dynamic_cast<TBufferedSocketBase *>(s);
            if (Greeting.size())
                Connection->Write(Greeting.data(), int(Greeting.size()));
        };
        Port = ListenOnLoopback<TBufferedSocketBase>(Server);
    }
    // Returns true when the peer's connect returns 0. The server side's Connection appears only
    // after the accept is handled, so callers wait for it with QTRY_VERIFY.
    bool Connect() { return PeerSocket.Connect(Port) == 0; }
    // Copies the ReadCount bytes at the front of the read buffer, that is, the bytes not yet
    // taken.
    std::string Held() const { return std::string(Connection->ReadBuffer(), size_t(Connection->ReadCount())); }

    TBasicServerSocket Server;
    Recorder Rec;
    LoopbackPeer PeerSocket;
    uint16_t Port = 0;
    std::string Greeting;
    TBufferedSocketBase *Connection = nullptr;
};

} // namespace

class tst_BufferedSocket : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initialState();
    void bufferSizeBelowOneRaises();
    void plainSendAndReceiveRefuse();
    void writeSide();
    void writeBlockLimits();
    void pullUpBeyondHeldBytesRaises();
    void readOperations();
    void readLines_data();
    void readLines();
    void streams();
    void flushSendsAndNotifies();
    void writeNotificationFlushesBeforeOnWrite();
    void resetWhileSendingEndsAsDisconnect();
    void fullReadBufferRaisesAndKeepsBytes();
    void fullReadBufferHandlerAvoidsTheError();
};

// A default socket has 1024-byte buffers, a zero-filled read buffer and 16-byte records. NotFound
// is INT_MAX, and FindInReadBuffer returns it when nothing is held.
void tst_BufferedSocket::initialState()
{
    TBasicServerSocket server;
    TBufferedSocketBase socket(&server);
    QCOMPARE(socket.ReadBufferSize(), 1024);
    QCOMPARE(socket.WriteBufferSize(), 1024);
    QCOMPARE(socket.ReadCount(), 0);
    QCOMPARE(socket.WriteCount(), 0);
    QCOMPARE(socket.ReadFree(), 1024);
    QCOMPARE(socket.WriteFree(), 1024);
    QCOMPARE(socket.RecordSize, 16);
    QVERIFY(std::all_of(socket.ReadBuffer(), socket.ReadBuffer() + 1024, [](char c) { return c == 0; }));
    QCOMPARE(socket.FindInReadBuffer(0, "\r\n"), TBufferedSocketBase::NotFound);
    QCOMPARE(TBufferedSocketBase::NotFound, 2147483647);
}

// A size of 0 for reading and -1 for writing each raise, while a size of 1 on both sides is
// accepted.
void tst_BufferedSocket::bufferSizeBelowOneRaises()
{
    TBasicServerSocket server;
    QCOMPARE(RaisedMessage<EBufferedSocketException>([&] { SizedSocket socket(&server, 0, 1024); }),
             std::string("Cannot change buffer size - data will be lost."));
    QCOMPARE(RaisedMessage<EBufferedSocketException>([&] { SizedSocket socket(&server, 1024, -1); }),
             std::string("Cannot change buffer size - data will be lost."));
    SizedSocket small(&server, 1, 1);
    QCOMPARE(small.ReadBufferSize(), 1);
}

// A buffered socket must go through Write and Read. Calling Send or Receive directly raises.
void tst_BufferedSocket::plainSendAndReceiveRefuse()
{
    TBasicServerSocket server;
    TBufferedSocketBase socket(&server);
    char byte = 'x';
    const std::string text = "Recv or Send cannot be called on a buffered socket.";
    QCOMPARE(RaisedMessage<EBufferedSocketException>([&] { socket.Send(&byte, 1); }), text);
    QCOMPARE(RaisedMessage<EBufferedSocketException>([&] { socket.Receive(&byte, 1); }), text);
}

// A 1025-byte write raises and queues nothing. Exactly 1024 bytes fit and fire OnWriteBufferFull
// once. While the buffer stays full, WriteLn and Write take nothing and fire no further notice.
// PullUpWrite(24) drops 24 bytes, leaving 1000 held, so a 30-byte Write queues only its first 24
// bytes at offset 1000 and fires full a second time.
void tst_BufferedSocket::writeSide()
{
    TBasicServerSocket server;
    TBufferedSocketBase socket(&server);
    int full = 0;
    socket.OnWriteBufferFull = [&](TBufferedSocketBase *sender) {
        QCOMPARE(sender, &socket);
        ++full;
    };
    const std::string kilobyte(1024, 'k');
    const std::string tooMuch(1025, 'm');

    QCOMPARE(RaisedMessage<EBufferedSocketException>([&] { socket.Write(tooMuch.data(), 1025); }),
             std::string("Write buffer full, user did not flush"));
    QCOMPARE(socket.WriteCount(), 0);
    QCOMPARE(full, 0);

    QCOMPARE(socket.Write(kilobyte.data(), 1024), 1024);
    QCOMPARE(socket.WriteCount(), 1024);
    QCOMPARE(full, 1);

    // Nothing fits any more: a line is refused whole.
    QVERIFY(!socket.WriteLn("x", "\r\n"));
    QCOMPARE(socket.Write("abc", 3), 0);
    QCOMPARE(socket.WriteCount(), 1024);
    QCOMPARE(full, 1);

    // A write larger than the free room queues what fits.
    socket.PullUpWrite(24);
    QCOMPARE(socket.Write("0123456789012345678901234567890", 30), 24);
    QCOMPARE(std::string(socket.WriteBuffer() + 1000, 24), std::string("012345678901234567890123"));
    QCOMPARE(full, 2);
}

// A block goes in whole or not at all. 1000 bytes fit, but 25 bytes exceed the 24 still free, so
// the call raises and the count stays 1000. An empty block succeeds. A record adds RecordSize
// bytes (1016), and a second record needs 16 bytes with only 8 free, so it raises.
void tst_BufferedSocket::writeBlockLimits()
{
    TBasicServerSocket server;
    TBufferedSocketBase socket(&server);
    const std::string block(1000, 'b');
    QVERIFY(socket.WriteBlock(block.data(), 1000));
    QCOMPARE(RaisedMessage<EBufferedSocketException>([&] { socket.WriteBlock(block.data(), 25); }),
             std::string("Block size is larger than buffer size."));
    QCOMPARE(socket.WriteCount(), 1000);
    QVERIFY(socket.WriteBlock(block.data(), 0));
    QCOMPARE(socket.WriteCount(), 1000);
    QVERIFY(socket.WriteRecord(block.data()));
    QCOMPARE(socket.WriteCount(), 1016);
    QCOMPARE(RaisedMessage<EBufferedSocketException>([&] { socket.WriteRecord(block.data()); }),
             std::string("Block size is larger than buffer size."));
}

// Pulling up more than the buffer size raises on both sides, and so does pulling more than is held
// (4 of 3), with the count left alone. Pulling 1 moves the rest to the front ("bc").
// OnWriteBufferEmpty fires only when the count reaches zero.
void tst_BufferedSocket::pullUpBeyondHeldBytesRaises()
{
    TBasicServerSocket server;
    TBufferedSocketBase socket(&server);
    const std::string text = "Cannot pull up buffer - amount to pull up larger than total buffer.";
    QCOMPARE(RaisedMessage<EBufferedSocketException>([&] { socket.PullUpRead(1025); }), text);
    QCOMPARE(RaisedMessage<EBufferedSocketException>([&] { socket.PullUpWrite(1025); }), text);
    socket.Write("abc", 3);
    // More than is held would leave a negative count.
    QCOMPARE(RaisedMessage<EBufferedSocketException>([&] { socket.PullUpWrite(4); }), text);
    QCOMPARE(socket.WriteCount(), 3);
    int emptied = 0;
    socket.OnWriteBufferEmpty = [&](TBufferedSocketBase *) { ++emptied; };
    socket.PullUpWrite(1);
    QCOMPARE(std::string(socket.WriteBuffer(), 2), std::string("bc"));
    QCOMPARE(emptied, 0);
    socket.PullUpWrite(2);
    QCOMPARE(emptied, 1);
}

// The 36 bytes may arrive in several pieces, so the notices are checked only for at least one.
// Read(4) leaves 32 held. ReadBlock(0) raises, while blocks of 33 or 2000 return false and take
// nothing. A record takes 16 bytes and a 6-byte block leaves 10, which Read(100) returns while
// firing OnReadBufferEmpty once. A last Read then gets 0.
void tst_BufferedSocket::readOperations()
{
    BufferedServer s;
    QVERIFY(s.Connect());
    QTRY_VERIFY(s.Connection);
    int emptied = 0, received = 0;
    s.Connection->OnReadBufferEmpty = [&](TBufferedSocketBase *) { ++emptied; };
    s.Connection->OnDataReceived = [&](TBufferedSocketBase *) { ++received; };
    const std::string data = "0123456789abcdefghijklmnopqrstuvwxyz";
    QVERIFY(s.PeerSocket.Send(data));
    QTRY_COMPARE(s.Connection->ReadCount(), int(data.size()));
    QVERIFY(received >= 1);
    QVERIFY(s.Rec.Count(Report::Read) >= 1);
    QVERIFY(s.Rec.Count(Report::Info, int(TSockInfo::Receiving)) >= 1);

    char out[2048] = {};
    QCOMPARE(s.Connection->Read(out, 4), 4);
    QCOMPARE(std::string(out, 4), std::string("0123"));
    QCOMPARE(s.Held(), data.substr(4));
    QCOMPARE(RaisedMessage<EBufferedSocketException>([&] { s.Connection->ReadBlock(out, 0); }),
             std::string("Cannot read block/record - size is zero."));
    QVERIFY(!s.Connection->ReadBlock(out, 33));
    QVERIFY(!s.Connection->ReadBlock(out, 2000)); // larger than the buffer: false, never raising
    QCOMPARE(s.Connection->ReadCount(), 32);
    QVERIFY(s.Connection->ReadRecord(out));
    QCOMPARE(std::string(out, 16), std::string("456789abcdefghij"));
    QVERIFY(s.Connection->ReadBlock(out, 6));
    QCOMPARE(std::string(out, 6), std::string("klmnop"));
    QCOMPARE(emptied, 0);
    QCOMPARE(s.Connection->Read(out, 100), 10);
    QCOMPARE(std::string(out, 10), std::string("qrstuvwxyz"));
    QCOMPARE(s.Connection->ReadCount(), 0);
    QCOMPARE(emptied, 1);
    QCOMPARE(s.Connection->Read(out, 100), 0);
}

// The columns are: the bytes sent, whether to keep the terminator, the destination size, whether a
// line is taken, that line, and the bytes left held. For example, "abc\r\n" is 5 bytes, which fits
// a 6-byte buffer but not a 5-byte one.
void tst_BufferedSocket::readLines_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("keep");
    QTest::addColumn<int>("bufferSize");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("rest");
    QTest::newRow("line") << QByteArray("ab\r\ncd") << false << 10 << true << QByteArray("ab") << QByteArray("cd");
    QTest::newRow("kept") << QByteArray("ab\r\ncd") << true << 10 << true << QByteArray("ab\r\n") << QByteArray("cd");
    QTest::newRow("partial terminator") << QByteArray("ab\r") << false << 10 << false << QByteArray()
                                        << QByteArray("ab\r");
    QTest::newRow("exactly fits") << QByteArray("abc\r\n") << false << 6 << true << QByteArray("abc") << QByteArray();
    // The line with its terminator must fit the buffer less one, even when the terminator is dropped.
    QTest::newRow("too long") << QByteArray("abc\r\nz") << false << 5 << false << QByteArray()
                              << QByteArray("abc\r\nz");
}

// FindInReadBuffer returns the index just past the terminator, so "ab\r\ncd" gives 2 + 2 = 4. The
// buffer is filled with '#' first, so the line comparison passes only if a terminating zero was
// written after the line. A refused line leaves every held byte in place. Only the "too long" row
// reaches the ReadLn fallback.
void tst_BufferedSocket::readLines()
{
    QFETCH(QByteArray, data);
    QFETCH(bool, keep);
    QFETCH(int, bufferSize);
    QFETCH(bool, taken);
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, rest);

    BufferedServer s;
    QVERIFY(s.Connect());
    QTRY_VERIFY(s.Connection);
    QVERIFY(s.PeerSocket.Send(data.toStdString()));
    QTRY_COMPARE(s.Connection->ReadCount(), int(data.size()));
    const int end = s.Connection->FindInReadBuffer(0, "\r\n");
    QCOMPARE(end, data.contains("\r\n") ? int(data.indexOf("\r\n")) + 2 : TBufferedSocketBase::NotFound);

    std::vector<char> buffer(size_t(bufferSize), '#');
    QCOMPARE(s.Connection->ReadLnToBuffer(buffer.data(), bufferSize, "\r\n", keep), taken);
    if (taken)
        QCOMPARE(QByteArray(buffer.data()), line);
    QCOMPARE(QByteArray::fromStdString(s.Held()), rest);

    // ReadLn takes the same line when ReadLnToBuffer did not.
    if (!taken && end != TBufferedSocketBase::NotFound) {
        std::string text;
        QVERIFY(s.Connection->ReadLn(text, "\r\n", false));
        QCOMPARE(text, std::string("abc"));
    }
}

// ReadToStream moves 8 held bytes into the open QBuffer. A QBuffer that was never opened accepts
// nothing, so 0 is returned and " bytes" stays held. WriteFromStream takes 4 bytes and then the 9
// that remain of 13. A request of 1025 raises even though the stream is empty, so the check is
// made on the amount asked for.
void tst_BufferedSocket::streams()
{
    BufferedServer s;
    QVERIFY(s.Connect());
    QTRY_VERIFY(s.Connection);
    QVERIFY(s.PeerSocket.Send("streamed bytes"));
    QTRY_COMPARE(s.Connection->ReadCount(), 14);

    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    QCOMPARE(s.Connection->ReadToStream(sink, 8), 8);
    QCOMPARE(sink.data(), QByteArray("streamed"));
    QBuffer closed; // not open: it takes nothing, so nothing may leave the buffer
    QCOMPARE(s.Connection->ReadToStream(closed, 6), 0);
    QCOMPARE(s.Held(), std::string(" bytes"));

    QBuffer source;
    source.setData(QByteArray("from a stream"));
    source.open(QIODevice::ReadOnly);
    QCOMPARE(s.Connection->WriteFromStream(source, 4), 4);
    QCOMPARE(s.Connection->WriteFromStream(source, 100), 9); // what the stream had
    QCOMPARE(std::string(s.Connection->WriteBuffer(), 13), std::string("from a stream"));
    QCOMPARE(RaisedMessage<EBufferedSocketException>([&] { s.Connection->WriteFromStream(source, 1025); }),
             std::string("Write buffer full, user did not flush"));
}

// Reports are cleared after the Write, so only Flush's own Sending info is counted. Flush empties
// the buffer and fires OnDataSent and OnWriteBufferEmpty once each. Flushing an empty buffer adds
// no Sending info.
void tst_BufferedSocket::flushSendsAndNotifies()
{
    BufferedServer s;
    QVERIFY(s.Connect());
    QTRY_VERIFY(s.Connection);
    int sent = 0, emptied = 0;
    s.Connection->OnDataSent = [&](TBufferedSocketBase *) { ++sent; };
    s.Connection->OnWriteBufferEmpty = [&](TBufferedSocketBase *) { ++emptied; };
    QCOMPARE(s.Connection->Write("hello", 5), 5);
    s.Rec.Reports.clear();
    s.Connection->Flush();
    QCOMPARE(s.Connection->WriteCount(), 0);
    QCOMPARE(sent, 1);
    QCOMPARE(emptied, 1);
    QCOMPARE(s.Rec.Count(Report::Info, int(TSockInfo::Sending)), 1);
    std::string got;
    // QTRY_COMPARE evaluates the expression again on each poll, so got collects pieces until the
    // whole text has arrived.
    QTRY_COMPARE(got += s.PeerSocket.ReceiveNow(), std::string("hello"));
    s.Connection->Flush(); // nothing held: no send attempt
    QCOMPARE(s.Rec.Count(Report::Info, int(TSockInfo::Sending)), 1);
}

// The greeting queued during OnAccept must reach the peer. The server's OnWrite then sees a
// WriteCount of 0, which shows that the write-ready notice flushed the buffer before OnWrite ran.
void tst_BufferedSocket::writeNotificationFlushesBeforeOnWrite()
{
    BufferedServer s;
    s.Greeting = "queued in OnAccept";
    int heldAtOnWrite = -1;
    s.Server.OnWrite = [&](QObject *, TSocketBase *c) {
        heldAtOnWrite = static_cast<TBufferedSocketBase *>(c)->WriteCount();
    };
    QVERIFY(s.Connect());
    std::string got;
    QTRY_COMPARE(got += s.PeerSocket.ReceiveNow(), s.Greeting);
    QTRY_COMPARE(heldAtOnWrite, 0);
}

// After the peer resets the connection, writes and flushes repeat until the socket is no longer
// connected or 10 s pass. It must then report one Disconnected info, one Disconnect and one Closed
// info, and record no exception. The server's connection list empties once events run again.
void tst_BufferedSocket::resetWhileSendingEndsAsDisconnect()
{
    BufferedServer s;
    QVERIFY(s.Connect());
    QTRY_VERIFY(s.Connection);
    TBufferedSocketBase *c = s.Connection;
    s.PeerSocket.Reset();
    s.Rec.Reports.clear();
    // No events are handled here, so only the send can notice the reset.
    QDeadlineTimer deadline(10000);
    while (c->Connected() && !deadline.hasExpired()) {
        c->Write("x", 1);
        c->Flush();
    }
    QVERIFY(!c->Connected());
    QCOMPARE(s.Rec.Count(Report::Info, int(TSockInfo::Disconnected)), 1);
    QCOMPARE(s.Rec.Count(Report::Disconnect), 1);
    QCOMPARE(s.Rec.Count(Report::Info, int(TSockInfo::Closed)), 1);
    QTRY_COMPARE(s.Server.Connections().Count(), 0);
    QVERIFY(s.Rec.Exceptions.empty());
}

// The handler is installed before connecting, and it records the message along with how many Read
// reports had been seen. 1500 bytes overflow the 1024-byte buffer, so one exception comes from the
// server, OnRead has not run, 1024 bytes stay held and the connection stays up. After those bytes
// are read, Fill takes the remaining 1500 − 1024 = 476 bytes without a second error.
void tst_BufferedSocket::fullReadBufferRaisesAndKeepsBytes()
{
    BufferedServer s;
    int readsAtError = -1;
    ApplicationCore::SetExceptionHandler([&](QObject *sender, const std::exception &e) {
        QCOMPARE(sender, &s.Server);
        s.Rec.Exceptions.push_back(e.what());
        readsAtError = s.Rec.Count(Report::Read);
    });
    QVERIFY(s.Connect());
    QTRY_VERIFY(s.Connection);
    const std::string data(1500, 'f');
    QVERIFY(s.PeerSocket.Send(data));
    QTRY_COMPARE(s.Rec.Exceptions.size(), size_t(1));
    QCOMPARE(s.Rec.Exceptions[0], std::string("Read buffer full, user did not flush"));
    QCOMPARE(readsAtError, 0); // the notification that raised did not reach OnRead
    QCOMPARE(s.Connection->ReadCount(), 1024);
    QVERIFY(s.Connection->Connected());

    // The held bytes are the user's to take; receiving then goes on.
    char out[1024];
    QCOMPARE(s.Connection->Read(out, 1024), 1024);
    s.Connection->Fill();
    QTRY_COMPARE(s.Connection->TotalReceived(), uint64_t(data.size()));
    QCOMPARE(s.Connection->ReadCount(), 476);
    QCOMPARE(s.Rec.Exceptions.size(), size_t(1));
}

// OnReadBufferFull reads up to 1024 bytes, freeing room before an error would be raised. The
// repeating a–z pattern makes any lost, doubled or reordered byte break the final comparison of
// all 3000 bytes.
void tst_BufferedSocket::fullReadBufferHandlerAvoidsTheError()
{
    BufferedServer s;
    QVERIFY(s.Connect());
    QTRY_VERIFY(s.Connection);
    std::string taken;
    s.Connection->OnReadBufferFull = [&](TBufferedSocketBase *sender) {
        char chunk[1024];
        taken.append(chunk, size_t(sender->Read(chunk, sizeof chunk)));
    };
    std::string data;
    for (int i = 0; i < 3000; ++i)
        data += char('a' + i % 26);
    QVERIFY(s.PeerSocket.Send(data));
    QTRY_COMPARE(s.Connection->TotalReceived(), uint64_t(data.size()));
    QVERIFY(s.Rec.Exceptions.empty());
    QCOMPARE(taken + s.Held(), data);
}

QTEST_GUILESS_MAIN(tst_BufferedSocket)
#include "tst_bufferedsocket.moc"
