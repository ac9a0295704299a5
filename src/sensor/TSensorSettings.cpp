/*
 * Bounds the correlator's thresholds and derives the share of the report budget a one-port source
 * may take.
 */
#include "sensor/TSensorSettings.h"

#include <algorithm>

#include "sensor/TProbeDigest.h"

void TSensorSettings::Clamp()
{
    ScanWeight = std::clamp(ScanWeight, 1, 100000);
    PrivilegedWeight = std::clamp(PrivilegedWeight, 0, 1000);
    OtherWeight = std::clamp(OtherWeight, 0, 1000);
    PortWindowMs = std::clamp(PortWindowMs, 100, 600000);
    ReportsPerSecond = std::clamp(ReportsPerSecond, 1, 1000);
    UpdateIntervalMs = std::clamp(UpdateIntervalMs, 50, 60000);
    AckMinPorts = std::clamp(AckMinPorts, 1, 1000);
    // The slow window is never shorter than the port window or a minute: PortWindowMs 3000 gives a
    // floor of 60000.
    SlowWindowMs = std::clamp(SlowWindowMs, std::max(PortWindowMs, 60000), 86400000);
    DistributedSources = std::clamp(DistributedSources, 2, 100000);
    DistributedPorts = std::clamp(DistributedPorts, 1, 65536);
    DistributedWindowMs = std::clamp(DistributedWindowMs, 100, 600000);
    ProbeIntervalMs = std::clamp(ProbeIntervalMs, 1000, 3600000);
    ProbeSources = std::clamp(ProbeSources, 1, TProbeDigest::MaxSources);
    // A reversed ephemeral range is swapped rather than rejected.
    if (EphemeralFirst > EphemeralLast)
        std::swap(EphemeralFirst, EphemeralLast);
}

// Keeps a quarter of the budget, at least one, for multi-port sources: 8 gives 6, 3 gives 2, 1
// gives 1.
int TSensorSettings::OnePortReports() const
{
    // With a single report a second there is nothing to keep back.
    return ReportsPerSecond <= 1 ? 1 : ReportsPerSecond - std::max(1, ReportsPerSecond / 4);
}
