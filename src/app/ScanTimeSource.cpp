/*
 * Supplies the program's own time source: local time from win::Now and the zone record from
 * win::GetTimeZoneInformation.
 */
#include "app/ScanTimeSource.h"

namespace {

class TSystemScanTimeSource final : public TScanTimeSource {
public:
    QDateTime Now() const override { return win::Now().toLocalTime(); }
    void GetTimeZoneInformation(win::TIME_ZONE_INFORMATION &info) const override
    {
        // The zone identifier (standard, daylight, unknown) is not reported.
        win::GetTimeZoneInformation(info);
    }
};

} // namespace

std::shared_ptr<TScanTimeSource> TScanTimeSource::System()
{
    // A function-local static, created on the first call; every caller shares that one instance.
    static const std::shared_ptr<TScanTimeSource> system = std::make_shared<TSystemScanTimeSource>();
    return system;
}
