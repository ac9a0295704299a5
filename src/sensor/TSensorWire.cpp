/*
 * Encodes and decodes the fixed-size messages between the program and the sensor: start with
 * settings and a device name, stop, tripwires as a 65536-bit port map, status, one scan event, and
 * counters. Each decoder fails when helperwire cannot read the message as its type, then refuses
 * values the receiver cannot rely on: enum numbers past their last value, counts beyond their
 * arrays, unknown address families and device names with other characters. Start settings are
 * clamped after decoding, so the correlator's bounds hold whatever the sender wrote. The static
 * asserts make every message pass IsWireMessage when built.
 */
#include "sensor/TSensorWire.h"

#include <cstring>

#include "sensor/TPortSet.h"
#include "sensor/TScanCorrelator.h"

using helperwire::HeaderFor;

namespace {

static_assert(helperwire::IsWireMessage<TSensorWire::TStartMessage>);
static_assert(helperwire::IsWireMessage<TSensorWire::TTripwiresMessage>);
static_assert(helperwire::IsWireMessage<TSensorWire::TStopMessage>);
static_assert(helperwire::IsWireMessage<TSensorWire::TStatusMessage>);
static_assert(helperwire::IsWireMessage<TSensorWire::TEventMessage>);
static_assert(helperwire::IsWireMessage<TSensorWire::TStatsMessage>);

// Copies only Length() bytes, so the tail of an IPv4 address and all of a family-0 address stay
// zero whatever the message held; family 0 passes here and callers refuse it where a real address
// is needed.
bool ValidAddress(uint8_t family, const uint8_t (&bytes)[16], TSensorAddress &out)
{
    if (family != 0 && family != 4 && family != 6)
        return false;
    out = TSensorAddress{};
    out.Family = family;
    std::memcpy(out.Bytes.data(), bytes, static_cast<size_t>(out.Length()));
    return true;
}

// Phases about one source's packets: they carry the source and the ports.
bool IsScanPhase(TScanEvent::TPhase phase)
{
    using P = TScanEvent::TPhase;
    // Suppressed and Stopped events concern no single source's packets, so they may come without a
    // source.
    return phase == P::Started || phase == P::Updated || phase == P::Ended || phase == P::Probed;
}

} // namespace

bool TSensorWire::IsDeviceName(const std::string &name)
{
    // Refuses empty names, names of DeviceLength characters or more and the two path names "." and
    // ".."; the loop then allows only letters, digits and - _ . @.
    if (name.empty() || name.size() >= DeviceLength || name == "." || name == "..")
        return false;
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.' || c == '@'))
            return false;
    return true;
}

TSensorWire::TStartMessage TSensorWire::EncodeStart(const TSensorSettings &s, const std::string &device)
{
    TStartMessage m{};
    m.Header = HeaderFor<TStartMessage>(StartCapture);
    m.ScanWeight = s.ScanWeight;
    m.PrivilegedWeight = s.PrivilegedWeight;
    m.OtherWeight = s.OtherWeight;
    m.PortWindowMs = s.PortWindowMs;
    m.ReportsPerSecond = s.ReportsPerSecond;
    m.UpdateIntervalMs = s.UpdateIntervalMs;
    m.AckMinPorts = s.AckMinPorts;
    m.SlowWindowMs = s.SlowWindowMs;
    m.DistributedSources = s.DistributedSources;
    m.DistributedPorts = s.DistributedPorts;
    m.DistributedWindowMs = s.DistributedWindowMs;
    m.ProbeIntervalMs = s.ProbeIntervalMs;
    m.ProbeSources = s.ProbeSources;
    // Sent as 0 or 1; DecodeStart refuses any other byte.
    m.ReportProbes = s.ReportProbes ? 1 : 0;
    helperwire::SetText(m.Device, device);
    return m;
}

bool TSensorWire::DecodeStart(const void *data, size_t size, TSensorSettings &s, std::string &device)
{
    TStartMessage m{};
    if (!helperwire::Read(data, size, StartCapture, m))
        return false;
    device = helperwire::GetText(m.Device);
    // A bad device name or a ReportProbes byte above 1 fails the whole message before any setting
    // is taken.
    if (!IsDeviceName(device) || m.ReportProbes > 1)
        return false;
    // Starts from defaults, so fields the message does not carry, such as the ephemeral range,
    // keep their default values.
    s = TSensorSettings{};
    s.ScanWeight = m.ScanWeight;
    s.PrivilegedWeight = m.PrivilegedWeight;
    s.OtherWeight = m.OtherWeight;
    s.PortWindowMs = m.PortWindowMs;
    s.ReportsPerSecond = m.ReportsPerSecond;
    s.UpdateIntervalMs = m.UpdateIntervalMs;
    s.AckMinPorts = m.AckMinPorts;
    s.SlowWindowMs = m.SlowWindowMs;
    s.DistributedSources = m.DistributedSources;
    s.DistributedPorts = m.DistributedPorts;
    s.DistributedWindowMs = m.DistributedWindowMs;
    s.ProbeIntervalMs = m.ProbeIntervalMs;
    s.ProbeSources = m.ProbeSources;
    s.ReportProbes = m.ReportProbes != 0;
    // Whatever the program sent, the correlator runs within its bounds.
    s.Clamp();
    return true;
}

TSensorWire::TStopMessage TSensorWire::EncodeStop()
{
    return TStopMessage{HeaderFor<TStopMessage>(StopCapture)};
}

bool TSensorWire::DecodeStop(const void *data, size_t size)
{
    TStopMessage m{};
    return helperwire::Read(data, size, StopCapture, m);
}

TSensorWire::TTripwiresMessage TSensorWire::EncodeTripwires(const TPortSet &ports)
{
    TTripwiresMessage m{};
    m.Header = HeaderFor<TTripwiresMessage>(Tripwires);
    // Walks every port number through Contains: port 70 sets bit 6 of word 1.
    for (uint32_t port = 0; port < 65536; ++port)
        if (ports.Contains(static_cast<uint16_t>(port)))
            m.Words[port / 64] |= uint64_t{1} << (port % 64);
    return m;
}

bool TSensorWire::DecodeTripwires(const void *data, size_t size, TPortSet &ports)
{
    // Large: read in place rather than copied to the stack twice.
    if (helperwire::TypeOf(data, size) != Tripwires || size != sizeof(TTripwiresMessage))
        return false;
    const auto *bytes = static_cast<const uint8_t *>(data) + offsetof(TTripwiresMessage, Words);
    for (uint32_t word = 0; word < 1024; ++word) {
        uint64_t bits = 0;
        std::memcpy(&bits, bytes + word * sizeof bits, sizeof bits);
        for (uint32_t bit = 0; bit < 64; ++bit)
            ports.Set(static_cast<uint16_t>(word * 64 + bit), (bits >> bit) & 1);
    }
    return true;
}

TSensorWire::TStatusMessage TSensorWire::EncodeStatus(uint32_t state, const std::string &reason)
{
    TStatusMessage m{};
    m.Header = HeaderFor<TStatusMessage>(CaptureStatus);
    m.State = state;
    helperwire::SetText(m.Reason, reason);
    return m;
}

bool TSensorWire::DecodeStatus(const void *data, size_t size, uint32_t &state, std::string &reason)
{
    TStatusMessage m{};
    // Only states from Running to DeviceFailed are accepted.
    if (!helperwire::Read(data, size, CaptureStatus, m) || m.State < TStatusMessage::Running ||
        m.State > TStatusMessage::DeviceFailed)
        return false;
    state = m.State;
    reason = helperwire::GetText(m.Reason);
    return true;
}

TSensorWire::TEventMessage TSensorWire::EncodeEvent(const TScanEvent &e)
{
    TEventMessage m{};
    m.Header = HeaderFor<TEventMessage>(ScanEvent);
    m.Id = e.Id;
    m.FirstMs = e.FirstMs;
    m.LastMs = e.LastMs;
    m.PortCount = e.PortCount;
    m.Count = e.Count;
    // All sixteen bytes go whatever the family; the family travels separately and decoding keeps
    // only Length() bytes.
    std::memcpy(m.Source, e.Source.Bytes.data(), sizeof m.Source);
    std::memcpy(m.Destination, e.Destination.Bytes.data(), sizeof m.Destination);
    for (int i = 0; i < TScanEvent::MaxFirstPorts; ++i)
        m.FirstPorts[i] = e.FirstPorts[static_cast<size_t>(i)];
    m.Phase = static_cast<uint8_t>(e.Phase);
    m.Kind = static_cast<uint8_t>(e.Kind);
    m.SourceFamily = e.Source.Family;
    m.DestinationFamily = e.Destination.Family;
    // Narrowed to a byte; DecodeEvent refuses more than MaxFirstPorts.
    m.FirstPortCount = static_cast<uint8_t>(e.FirstPortCount);
    m.ReportMs = e.ReportMs;
    m.AddressCount = e.AddressCount;
    m.SourceCount = e.SourceCount;
    for (int i = 0; i < TScanEvent::MaxSampleSources; ++i) {
        std::memcpy(m.Sources[i], e.Sources[static_cast<size_t>(i)].Bytes.data(), sizeof m.Sources[i]);
        m.SourceFamilies[i] = e.Sources[static_cast<size_t>(i)].Family;
    }
    m.Shape = static_cast<uint8_t>(e.Shape);
    m.Slow = e.Slow ? 1 : 0;
    m.SourceSampleCount = static_cast<uint8_t>(e.SourceSampleCount);
    return m;
}

bool TSensorWire::DecodeEvent(const void *data, size_t size, TScanEvent &e)
{
    TEventMessage m{};
    if (!helperwire::Read(data, size, ScanEvent, m))
        return false;
    // Checks every enum number and count against its bound before casting, so no out-of-range enum
    // or array index is built: a Kind of 11, or a SourceCount below SourceSampleCount, fails.
    if (m.Phase > static_cast<uint8_t>(TScanEvent::TPhase::Probed) || m.Kind >= TScanEvent::KindCount ||
        m.FirstPortCount > TScanEvent::MaxFirstPorts || m.Shape >= TScanEvent::ShapeCount || m.Slow > 1 ||
        m.SourceSampleCount > TScanEvent::MaxSampleSources || m.SourceCount < m.SourceSampleCount)
        return false;
    e = TScanEvent{};
    e.Phase = static_cast<TScanEvent::TPhase>(m.Phase);
    e.Kind = static_cast<TScanEvent::TKind>(m.Kind);
    if (!ValidAddress(m.SourceFamily, m.Source, e.Source) ||
        !ValidAddress(m.DestinationFamily, m.Destination, e.Destination))
        return false;
    // Events about one source must name it, list no more ports than they count and not end before
    // they start.
    if (IsScanPhase(e.Phase) && (e.Source.Family == 0 || m.PortCount < m.FirstPortCount || m.FirstMs > m.LastMs))
        return false;
    e.Id = m.Id;
    e.FirstMs = m.FirstMs;
    e.LastMs = m.LastMs;
    e.PortCount = m.PortCount;
    e.Count = m.Count;
    e.FirstPortCount = m.FirstPortCount;
    // Only the listed ports are copied; the rest of FirstPorts stays zero from the reset above.
    for (int i = 0; i < m.FirstPortCount; ++i)
        e.FirstPorts[static_cast<size_t>(i)] = m.FirstPorts[i];
    e.ReportMs = m.ReportMs;
    e.AddressCount = m.AddressCount;
    e.SourceCount = m.SourceCount;
    e.Shape = static_cast<TScanEvent::TShape>(m.Shape);
    e.Slow = m.Slow != 0;
    e.SourceSampleCount = m.SourceSampleCount;
    // Each sampled source must have a real family; slots past SourceSampleCount stay empty.
    for (int i = 0; i < m.SourceSampleCount; ++i)
        if (!ValidAddress(m.SourceFamilies[i], m.Sources[i], e.Sources[static_cast<size_t>(i)]) ||
            e.Sources[static_cast<size_t>(i)].Family == 0)
            return false;
    return true;
}

TSensorWire::TStatsMessage TSensorWire::EncodeStats(const TCounters &counters)
{
    return TStatsMessage{HeaderFor<TStatsMessage>(CaptureStats), counters};
}

bool TSensorWire::DecodeStats(const void *data, size_t size, TCounters &counters)
{
    TStatsMessage m{};
    // A tracked count above the correlator's fixed capacity cannot be real, so the message is
    // refused.
    if (!helperwire::Read(data, size, CaptureStats, m) || m.Counters.Tracked > uint64_t(TScanCorrelator::MaxSources))
        return false;
    counters = m.Counters;
    return true;
}
