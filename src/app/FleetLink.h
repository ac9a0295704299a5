#pragma once

#include <memory>

#include <QString>

class TEventHub;
class TMetricsServer;
class TSensorLink;
class TSyslogSender;
struct TCommandLine;

// Joins the program to a fleet: JSON lines on standard output, events to a
// syslog collector (command line, else Software\harbinet\Fleet\SyslogServer
// in the settings file), Prometheus metrics. Made after the console exists.
class TFleetLink {
public:
    TFleetLink();
    ~TFleetLink();
    TFleetLink(const TFleetLink &) = delete;
    TFleetLink &operator=(const TFleetLink &) = delete;

    // False with error set when a listed service cannot start (the metrics
    // port is taken, the CA file holds no certificate). Before the windows:
    // their first lines are events too.
    bool Start(const TCommandLine &line, QString &error);
    // The sensor's own figures for the metrics; sensor outlives the scrapes.
    void WatchSensor(TSensorLink &sensor);
    TSyslogSender *Sender() const { return sender_.get(); }
    TMetricsServer *Metrics() const { return metrics_.get(); }

    // The collector named in the settings file; empty when none.
    static QString StoredSyslogServer();

private:
    bool StartSender(const QString &server, const QString &caFile, QString &error);
    bool StartMetrics(const QString &listen, QString &error);

    std::unique_ptr<TEventHub> hub_;
    std::unique_ptr<TSyslogSender> sender_;
    std::unique_ptr<TMetricsServer> metrics_;
};
