#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>

#include "events/TSyslogTarget.h"

class QSslSocket;
class QTimer;

// Sends framed syslog messages to one collector over TCP (RFC 6587 octet
// counting), or TLS (RFC 5425). Detection never waits for it: messages wait
// in a bounded queue while the collector is slow or away, the ones that do
// not fit are counted, and the connection comes back with growing pauses.
class TSyslogSender : public QObject {
    Q_OBJECT
public:
    // 4,096 messages of at most 2,048 bytes: with the sensor's 8 reports a
    // second and their updates, more than a minute of a busy outage. Held
    // at the bound (bench/bench_events): 8.7 MB of the longest messages,
    // 1.8 MB of typical ones (a scan's 382-byte message takes 450 bytes).
    static constexpr size_t DefaultCapacity = 4096;
    // Bytes handed to the socket and not yet written; past this the queue waits.
    static constexpr qint64 SocketHighWater = 64 * 1024;
    static constexpr int ConnectTimeoutMs = 5000;
    static constexpr int FirstRetryMs = 1000;
    static constexpr int LastRetryMs = 30000;

    explicit TSyslogSender(const TSyslogTarget &target, QObject *parent = nullptr);
    ~TSyslogSender() override;

    // Certificates the collector's must chain to, in place of the system's.
    void SetCaCertificates(const QList<QSslCertificate> &certificates);
    // Where status lines go (the console): the collector went away, came back.
    std::function<void(const QString &line, bool problem)> OnStatus;
    size_t Capacity = DefaultCapacity;

    // Starts connecting.
    void Start();
    // One unframed message; low-priority ones give way to the rest when the queue is full.
    void Enqueue(const QByteArray &message, bool lowPriority = false);

    size_t Queued() const { return queue_.size(); }
    size_t QueuedBytes() const { return queuedBytes_; }
    uint64_t Sent() const { return sent_; }
    uint64_t Dropped() const { return dropped_; }
    bool Connected() const { return connected_; }
    const TSyslogTarget &Target() const { return target_; }

private:
    struct TItem {
        QByteArray Frame;
        bool Low = false;
    };

    void Connect();
    void OnConnected();
    void OnLost(const QString &reason);
    void Flush();
    bool MakeRoom(bool lowPriority);

    TSyslogTarget target_;
    QSslSocket *socket_ = nullptr;
    QTimer *retryTimer_ = nullptr;
    QTimer *connectTimer_ = nullptr;
    QTimer *flushTimer_ = nullptr;
    QList<QSslCertificate> ca_;
    bool customCa_ = false;
    std::deque<TItem> queue_;
    size_t queuedBytes_ = 0;
    uint64_t sent_ = 0;
    uint64_t dropped_ = 0;
    uint64_t droppedAtLoss_ = 0;
    bool connected_ = false;
    bool away_ = false;
    int retryMs_ = FirstRetryMs;
};
