#pragma once

#include <QString>

#include "events/TEventFormat.h"
#include "events/TFleetEvent.h"
#include "events/TFleetMetrics.h"
#include "platform/LogOutput.h"

class TSyslogSender;

// Where every event goes besides the console window: standard output (text
// or JSON lines), the syslog collector, the metrics. One per program; the
// console finds it through Instance().
class TEventHub {
public:
    TEventHub();
    ~TEventHub();
    TEventHub(const TEventHub &) = delete;
    TEventHub &operator=(const TEventHub &) = delete;

    // The hub in use, or null (then the console writes plain text lines).
    static TEventHub *Instance();

    // --log-format=json: standard output gets one JSON object per event.
    bool JsonOutput = false;
    // Not owned; null without a collector.
    TSyslogSender *Sender = nullptr;
    TEventFormat::TOrigin Origin;
    // Prefix of this run's scan ids (its start time), so ids differ across restarts.
    QString Run;

    TFleetMetrics &Metrics() { return metrics_; }
    // A new id for a listener's scan.
    QString NextScanId();

    // Stamps event (time, unless set), counts it, writes it to standard
    // output (text: "<stamp> text", with the journal priority), queues it
    // for the collector.
    void Publish(TFleetEvent event, const QString &text, logout::Priority priority);

private:
    TFleetMetrics metrics_;
    quint64 nextScan_ = 0;
};
