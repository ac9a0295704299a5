#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <QByteArray>
#include <QString>

#include "events/TFleetEvent.h"

// The counters /metrics serves, in Prometheus' text exposition format
// (version 0.0.4). Counters come from the events themselves; gauges and
// figures that live elsewhere (connections held, capture drops) are asked
// for when scraped.
class TFleetMetrics {
public:
    using TReading = std::function<double()>;

    // Counts one event: scans by kind, suppressed reports, floods, errors.
    void Count(const TFleetEvent &event);
    // A figure read at each scrape; name and help as Prometheus shows them.
    void AddGauge(const std::string &name, const std::string &help, TReading reading);
    void AddCounter(const std::string &name, const std::string &help, TReading reading);

    uint64_t Scans(const QString &kind) const;
    // The whole exposition, the process' own basics last.
    QByteArray Render() const;

private:
    struct TFigure {
        std::string Name;
        std::string Help;
        std::string Type;
        TReading Reading;
    };

    // Kinds a peer can choose are a fixed set, so this map stays small.
    std::map<QString, uint64_t> scans_;
    uint64_t suppressed_ = 0;
    uint64_t floods_ = 0;
    uint64_t errors_ = 0;
    uint64_t probes_ = 0;
    std::vector<TFigure> figures_;
};
