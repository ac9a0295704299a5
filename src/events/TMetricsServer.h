#pragma once

#include <functional>

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>

class QTcpServer;
class QTcpSocket;

// Answers "GET /metrics" over HTTP/1.x with what Render gives. A scraper is a
// peer like any other: its request is read in bounded pieces, at most 8 KB,
// within 5 s; at most 16 are served at once; each gets one answer and the
// connection closes.
class TMetricsServer : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 MaxRequestBytes = 8192;
    static constexpr int RequestTimeoutMs = 5000;
    static constexpr int MaxClients = 16;

    std::function<QByteArray()> Render;

    explicit TMetricsServer(QObject *parent = nullptr);
    ~TMetricsServer() override;

    // "ADDR:PORT" ("127.0.0.1:9464", "[::1]:9464"; a bare ":9464" means
    // loopback). False with error set when it does not parse.
    static bool ParseListen(const QString &text, QHostAddress &address, quint16 &port, QString &error);
    bool Listen(const QHostAddress &address, quint16 port, QString &error);
    quint16 Port() const;
    int Clients() const { return clients_; }
    quint64 Refused() const { return refused_; }

private:
    void Accept();
    void Serve(QTcpSocket *socket);
    void Answer(QTcpSocket *socket, const QByteArray &status, const QByteArray &body);

    QTcpServer *server_ = nullptr;
    int clients_ = 0;
    quint64 refused_ = 0;
};
