/*
 * Delivers framed syslog messages to one collector through a bounded queue and a socket that
 * reconnects. Enqueue frames and queues each message. Flush moves frames into the socket while it
 * is connected and under its high-water mark, and it runs from a zero-delay timer, on connection
 * and on each write signal. Every socket failure goes through OnLost, which drops the socket,
 * reports the first loss and arms a retry with a growing delay.
 */
#include "events/TSyslogSender.h"

#include <algorithm>

#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include "events/TEventFormat.h"

TSyslogSender::TSyslogSender(const TSyslogTarget &target, QObject *parent) : QObject(parent), target_(target)
{
    retryTimer_ = new QTimer(this);
    retryTimer_->setSingleShot(true);
    connect(retryTimer_, &QTimer::timeout, this, &TSyslogSender::Connect);
    connectTimer_ = new QTimer(this);
    connectTimer_->setSingleShot(true);
    connect(connectTimer_, &QTimer::timeout, this,
            [this] { OnLost(QStringLiteral("no answer in %1 s").arg(ConnectTimeoutMs / 1000)); });
    // Enqueue only marks work; the write happens on a later pass of the
    // event loop, so a caller never writes from inside a socket's handler.
    flushTimer_ = new QTimer(this);
    flushTimer_->setSingleShot(true);
    flushTimer_->setInterval(0);
    connect(flushTimer_, &QTimer::timeout, this, &TSyslogSender::Flush);
}

TSyslogSender::~TSyslogSender() = default;

void TSyslogSender::SetCaCertificates(const QList<QSslCertificate> &certificates)
{
    ca_ = certificates;
    customCa_ = true;
}

void TSyslogSender::Start()
{
    Connect();
}

void TSyslogSender::Connect()
{
    // A leftover socket is detached from this object first, so its abort and later signals do not
    // call OnLost again.
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
        socket_->deleteLater();
    }
    socket_ = new QSslSocket(this);
    // The queue is ours and bounded; the socket's own buffers stay small.
    socket_->setReadBufferSize(4096);
    if (target_.Tls) {
        QSslConfiguration config = socket_->sslConfiguration();
        config.setPeerVerifyMode(QSslSocket::VerifyPeer);
        // Without SetCaCertificates the socket's default CA list stays in place.
        if (customCa_)
            config.setCaCertificates(ca_);
        socket_->setSslConfiguration(config);
        connect(socket_, &QSslSocket::encrypted, this, &TSyslogSender::OnConnected);
        connect(socket_, &QSslSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
            OnLost(errors.isEmpty() ? QStringLiteral("TLS failed") : errors.first().errorString());
        });
        socket_->connectToHostEncrypted(target_.Host, target_.Port);
    } else {
        connect(socket_, &QSslSocket::connected, this, &TSyslogSender::OnConnected);
        socket_->connectToHost(target_.Host, target_.Port);
    }
    connect(socket_, &QSslSocket::bytesWritten, this, &TSyslogSender::Flush);
    // Both write signals call Flush, so the queue keeps draining whichever one the socket reports.
    connect(socket_, &QSslSocket::encryptedBytesWritten, this, &TSyslogSender::Flush);
    // A collector says nothing; whatever it sends is read and dropped.
    connect(socket_, &QSslSocket::readyRead, this, [this] { socket_->read(4096); });
    connect(socket_, &QSslSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError) { OnLost(socket_->errorString()); });
    connect(socket_, &QSslSocket::disconnected, this,
            [this] { OnLost(QStringLiteral("the collector closed the connection")); });
    // A connection, or with TLS a handshake, that takes over 5 s is treated as a loss.
    connectTimer_->start(ConnectTimeoutMs);
}

void TSyslogSender::OnConnected()
{
    connectTimer_->stop();
    connected_ = true;
    retryMs_ = FirstRetryMs;
    // dropped_ minus its value at the loss gives the drops of this outage: 120 at the loss and 150
    // now reports 30.
    if (away_) {
        away_ = false;
        if (OnStatus)
            OnStatus(QStringLiteral("Syslog collector %1 reachable again; %2 events dropped while it was away")
                         .arg(target_.ToString())
                         .arg(dropped_ - droppedAtLoss_),
                     false);
    }
    Flush();
}

void TSyslogSender::OnLost(const QString &reason)
{
    // A null socket or a running retry timer means this loss is already handled, so several
    // signals for one failure cause one reconnect.
    if (!socket_ || retryTimer_->isActive())
        return; // one loss, however many signals tell of it
    connectTimer_->stop();
    connected_ = false;
    socket_->disconnect(this);
    socket_->abort();
    socket_->deleteLater();
    socket_ = nullptr;
    if (!away_) {
        away_ = true;
        droppedAtLoss_ = dropped_;
        if (OnStatus)
            OnStatus(QStringLiteral("Syslog collector %1 unreachable (%2); events wait in a queue of %3")
                         .arg(target_.ToString(), reason)
                         .arg(Capacity),
                     true);
    }
    retryTimer_->start(retryMs_);
    // Retries start after 1, 2, 4, 8 and 16 s, then every 30 s until a connection succeeds.
    retryMs_ = std::min(retryMs_ * 2, LastRetryMs);
}

bool TSyslogSender::MakeRoom(bool lowPriority)
{
    if (queue_.size() < Capacity)
        return true;
    if (lowPriority)
        return false;
    // A scan outranks a digest line: the newest low-priority one gives way.
    const auto low = std::find_if(queue_.rbegin(), queue_.rend(), [](const TItem &item) { return item.Low; });
    if (low == queue_.rend())
        return false;
    queuedBytes_ -= static_cast<size_t>(low->Frame.size());
    // std::next(low).base() turns the reverse iterator into the forward iterator of the same
    // element.
    queue_.erase(std::next(low).base());
    ++dropped_;
    return true;
}

void TSyslogSender::Enqueue(const QByteArray &message, bool lowPriority)
{
    if (!MakeRoom(lowPriority)) {
        ++dropped_;
        return;
    }
    // Messages are cut to 2048 bytes before framing; the frame adds the length digits and a space.
    TItem item{TEventFormat::OctetCounted(message.left(TEventFormat::MaxSyslogBytes)), lowPriority};
    queuedBytes_ += static_cast<size_t>(item.Frame.size());
    queue_.push_back(std::move(item));
    // While disconnected the item just waits, and OnConnected flushes the backlog.
    if (connected_ && !flushTimer_->isActive())
        flushTimer_->start();
}

void TSyslogSender::Flush()
{
    if (!connected_ || !socket_)
        return;
    // Stops once 64 KB sit unwritten in the socket; the write signals call Flush again as that
    // drains.
    while (!queue_.empty() && socket_->bytesToWrite() < SocketHighWater) {
        const QByteArray &frame = queue_.front().Frame;
        // A short write counts as a loss. The frame stays at the front and is sent whole after
        // reconnecting.
        if (socket_->write(frame) != frame.size()) {
            OnLost(socket_->errorString());
            return;
        }
        queuedBytes_ -= static_cast<size_t>(frame.size());
        queue_.pop_front();
        ++sent_;
    }
}
