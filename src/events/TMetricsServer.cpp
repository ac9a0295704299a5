/*
 * Serves the metrics exposition over a minimal HTTP/1.x endpoint. Accept admits connections up to
 * MaxClients and arms a deadline for each socket. Serve gathers the request head across readyRead
 * calls in a property on the socket, checks the method and path, and calls Answer. Answer writes
 * one response and closes the connection. The client count falls on the socket's destroyed signal,
 * however the connection ends.
 */
#include "events/TMetricsServer.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

// Socket property holding the partial request head, or the marker "answered" once a response is
// written.
const char *const RequestKey = "harbinetRequest";

} // namespace

TMetricsServer::TMetricsServer(QObject *parent) : QObject(parent)
{
    server_ = new QTcpServer(this);
    server_->setMaxPendingConnections(MaxClients);
    connect(server_, &QTcpServer::newConnection, this, &TMetricsServer::Accept);
}

TMetricsServer::~TMetricsServer() = default;

bool TMetricsServer::ParseListen(const QString &text, QHostAddress &address, quint16 &port, QString &error)
{
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon < 0) {
        error = QStringLiteral("'%1': expected ADDR:PORT").arg(text);
        return false;
    }
    QString host = text.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    const uint value = text.mid(colon + 1).toUInt(&ok);
    // toUInt fails on empty or non-numeric text, so ":" or "host:x" is refused, as is port 0.
    if (!ok || value == 0 || value > 65535) {
        error = QStringLiteral("'%1': the port must be a number from 1 to 65535").arg(text);
        return false;
    }
    // Loopback unless an address is asked for.
    const QHostAddress parsed = host.isEmpty() ? QHostAddress(QHostAddress::LocalHost) : QHostAddress(host);
    if (parsed.isNull()) {
        error = QStringLiteral("'%1': '%2' is not an IP address").arg(text, host);
        return false;
    }
    address = parsed;
    port = static_cast<quint16>(value);
    return true;
}

bool TMetricsServer::Listen(const QHostAddress &address, quint16 port, QString &error)
{
    if (server_->listen(address, port))
        return true;
    error = server_->errorString();
    return false;
}

quint16 TMetricsServer::Port() const
{
    return server_->serverPort();
}

void TMetricsServer::Accept()
{
    // One connection per notification; the rest wait in the backlog.
    QTcpSocket *socket = server_->nextPendingConnection();
    if (!socket)
        return;
    // Past the limit the connection is counted in refused_ and closed at once, without a response.
    if (clients_ >= MaxClients) {
        ++refused_;
        socket->abort();
        socket->deleteLater();
        return;
    }
    ++clients_;
    socket->setParent(this);
    socket->setReadBufferSize(MaxRequestBytes);
    // The count follows the object, whichever way the connection ends.
    connect(socket, &QObject::destroyed, this, [this] { --clients_; });
    // The timer is a child of the socket, so it is destroyed with it. It starts at accept, so it
    // bounds the whole exchange, writing included, not just reading.
    auto *deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    deadline->start(RequestTimeoutMs);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Serve(socket); });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::errorOccurred, socket, [socket](QAbstractSocket::SocketError) {
        socket->abort();
        socket->deleteLater();
    });
    // Another pass is scheduled instead of a loop, so connections left in the backlog are taken on
    // later turns of the event loop.
    if (server_->hasPendingConnections())
        QTimer::singleShot(0, this, &TMetricsServer::Accept);
}

void TMetricsServer::Serve(QTcpSocket *socket)
{
    // Bytes after the answer are read and dropped, so the read buffer, capped at MaxRequestBytes,
    // does not fill.
    if (socket->property(RequestKey).toByteArray() == QByteArrayLiteral("answered")) {
        socket->read(MaxRequestBytes); // whatever follows the request is ignored
        return;
    }
    QByteArray request = socket->property(RequestKey).toByteArray();
    // Reads only what still fits, so the gathered head never grows past MaxRequestBytes.
    request += socket->read(MaxRequestBytes - request.size());
    // A blank line ends the head, with or without carriage returns.
    const qsizetype end = request.indexOf("\r\n\r\n") >= 0 ? request.indexOf("\r\n\r\n") : request.indexOf("\n\n");
    if (end < 0) {
        // 8192 bytes without a blank line get a 431. A shorter partial head is stored and waits
        // for the next readyRead.
        if (request.size() >= MaxRequestBytes) {
            socket->setProperty(RequestKey, QByteArrayLiteral("answered"));
            Answer(socket, "431 Request Header Fields Too Large", "request too large\n");
        } else {
            socket->setProperty(RequestKey, request);
        }
        return;
    }
    socket->setProperty(RequestKey, QByteArrayLiteral("answered"));
    const QByteArray line = request.left(request.indexOf('\n')).trimmed();
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() != 3 || !parts[2].startsWith("HTTP/1.")) {
        Answer(socket, "400 Bad Request", "bad request\n");
        return;
    }
    if (parts[0] != "GET" && parts[0] != "HEAD") {
        Answer(socket, "405 Method Not Allowed", "only GET\n");
        return;
    }
    // The query string is dropped, so "/metrics?x=1" is served like "/metrics".
    const QByteArray path = parts[1].left(parts[1].indexOf('?') >= 0 ? parts[1].indexOf('?') : parts[1].size());
    if (path != "/metrics") {
        Answer(socket, "404 Not Found", "see /metrics\n");
        return;
    }
    const QByteArray body = Render ? Render() : QByteArray();
    // HEAD gets an empty body, so its Content-Length is 0.
    Answer(socket, "200 OK", parts[0] == "HEAD" ? QByteArray() : body);
}

void TMetricsServer::Answer(QTcpSocket *socket, const QByteArray &status, const QByteArray &body)
{
    // Only a 200 names the exposition format version; the error texts are plain text.
    const bool metrics = status.startsWith("200");
    QByteArray head = QByteArrayLiteral("HTTP/1.1 ") + status + QByteArrayLiteral("\r\nContent-Type: ") +
                      (metrics ? QByteArrayLiteral("text/plain; version=0.0.4; charset=utf-8")
                               : QByteArrayLiteral("text/plain; charset=utf-8")) +
                      QByteArrayLiteral("\r\nContent-Length: ") + QByteArray::number(body.size()) +
                      QByteArrayLiteral("\r\nConnection: close\r\n\r\n");
    socket->write(head + body);
    // A client that never reads is cut off by the deadline already running.
    socket->disconnectFromHost();
}
