/*
 * Keeps the event counters behind /metrics and writes them as Prometheus text exposition. Count is
 * called once per published event. Render writes the counters in a fixed order, then each
 * registered gauge or counter with its reading taken at that moment, then the process figures from
 * /proc.
 */
#include "events/TFleetMetrics.h"

#include <cmath>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>

namespace {

void Header(QByteArray &out, const char *name, const char *help, const char *type)
{
    out += QByteArrayLiteral("# HELP ") + name + ' ' + help + QByteArrayLiteral("\n# TYPE ") + name + ' ' + type + '\n';
}

QByteArray Number(double value)
{
    if (std::isnan(value))
        return QByteArrayLiteral("NaN");
    // Whole values under 1e15 print without a decimal point (3.0 becomes "3"). Fractions and
    // larger values take the shortest form that reads back the same, so 0.25 stays "0.25".
    if (value == std::floor(value) && std::fabs(value) < 1e15)
        return QByteArray::number(static_cast<qint64>(value));
    return QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
}

// Label values escape '\', '"' and line ends.
QByteArray LabelValue(const QString &value)
{
    QByteArray out;
    // Works on UTF-8 bytes: a backslash or quote gets a backslash before it, and a line feed
    // becomes the two characters \n, so a"b is written a\"b.
    for (const char c : value.toUtf8()) {
        if (c == '\\' || c == '"')
            out += '\\';
        if (c == '\n')
            out += QByteArrayLiteral("\\n");
        else
            out += c;
    }
    return out;
}

// The process' own figures, read from /proc as the usual Prometheus client
// libraries do: CPU seconds, resident memory, open descriptors, start time.
void ProcessBasics(QByteArray &out)
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.read(4096);
        // Fields after the command name, which may hold spaces and parentheses.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        const double ticks = 100.0; // USER_HZ on Linux
        // A short or unreadable stat file leaves out the CPU and memory families.
        if (fields.size() > 21) {
            Header(out, "process_cpu_seconds_total", "User and system CPU time spent in seconds.", "counter");
            out += QByteArrayLiteral("process_cpu_seconds_total ") +
                   Number((fields[11].toDouble() + fields[12].toDouble()) / ticks) + '\n';
            Header(out, "process_resident_memory_bytes", "Resident memory size in bytes.", "gauge");
            // The rss field counts pages; this takes a page as 4096 bytes.
            out += QByteArrayLiteral("process_resident_memory_bytes ") + Number(fields[21].toDouble() * 4096) + '\n';
        }
    }
    // Counts the entries of /proc/self/fd. Without that directory the list is empty and 0 is
    // written.
    const qsizetype fds = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size();
    Header(out, "process_open_fds", "Number of open file descriptors.", "gauge");
    out += QByteArrayLiteral("process_open_fds ") + QByteArray::number(fds) + '\n';
}

} // namespace

void TFleetMetrics::Count(const TFleetEvent &event)
{
    using Action = TFleetEvent::TAction;
    switch (event.Action) {
    case Action::Scan:
    case Action::SensorScanStart:
        // Only the start of a sensor scan counts, so its updates and end add nothing. An empty
        // kind counts as connect.
        ++scans_[event.Kind.isEmpty() ? QStringLiteral("connect") : event.Kind];
        break;
    case Action::ScansSuppressed:
        // Adds the number of sources the event reports, not 1.
        suppressed_ += event.Count;
        break;
    case Action::Flood:
        ++floods_;
        break;
    case Action::Error:
        ++errors_;
        break;
    case Action::Probe:
        ++probes_;
        break;
    default:
        break;
    }
}

void TFleetMetrics::AddGauge(const std::string &name, const std::string &help, TReading reading)
{
    figures_.push_back({name, help, "gauge", std::move(reading)});
}

void TFleetMetrics::AddCounter(const std::string &name, const std::string &help, TReading reading)
{
    figures_.push_back({name, help, "counter", std::move(reading)});
}

uint64_t TFleetMetrics::Scans(const QString &kind) const
{
    const auto it = scans_.find(kind);
    // An unknown kind reads as 0 without adding a map entry.
    return it == scans_.end() ? 0 : it->second;
}

QByteArray TFleetMetrics::Render() const
{
    QByteArray out;
    Header(out, "harbinet_scans_total", "Scans reported, by kind (connect for listener ports).", "counter");
    // With no scans yet, a zero connect sample keeps the family present for scrapers.
    if (scans_.empty())
        out += QByteArrayLiteral("harbinet_scans_total{kind=\"connect\"} 0\n");
    for (const auto &[kind, count] : scans_)
        out += QByteArrayLiteral("harbinet_scans_total{kind=\"") + LabelValue(kind) + QByteArrayLiteral("\"} ") +
               QByteArray::number(count) + '\n';
    Header(out, "harbinet_reports_suppressed_total", "Scanning sources left unreported by the report limit.",
           "counter");
    out += QByteArrayLiteral("harbinet_reports_suppressed_total ") + QByteArray::number(suppressed_) + '\n';
    Header(out, "harbinet_floods_total", "Flood lines written for data sent on held connections.", "counter");
    out += QByteArrayLiteral("harbinet_floods_total ") + QByteArray::number(floods_) + '\n';
    Header(out, "harbinet_errors_total", "Error texts shown.", "counter");
    out += QByteArrayLiteral("harbinet_errors_total ") + QByteArray::number(errors_) + '\n';
    Header(out, "harbinet_probes_reported_total", "Sources below the threshold reported in digests.", "counter");
    out += QByteArrayLiteral("harbinet_probes_reported_total ") + QByteArray::number(probes_) + '\n';
    // Each reading is called during this render, in the order it was added.
    for (const TFigure &figure : figures_) {
        Header(out, figure.Name.c_str(), figure.Help.c_str(), figure.Type.c_str());
        out += QByteArray::fromStdString(figure.Name) + ' ' + Number(figure.Reading()) + '\n';
    }
    ProcessBasics(out);
    return out;
}
