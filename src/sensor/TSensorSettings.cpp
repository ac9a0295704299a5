#include "sensor/TSensorSettings.h"

#include <algorithm>

void TSensorSettings::Clamp()
{
    ScanWeight = std::clamp(ScanWeight, 1, 100000);
    PrivilegedWeight = std::clamp(PrivilegedWeight, 0, 1000);
    OtherWeight = std::clamp(OtherWeight, 0, 1000);
    PortWindowMs = std::clamp(PortWindowMs, 100, 600000);
    ReportsPerSecond = std::clamp(ReportsPerSecond, 1, 1000);
    UpdateIntervalMs = std::clamp(UpdateIntervalMs, 50, 60000);
}
