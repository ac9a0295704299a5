/*
 * Supplies the program's clock: local wall time, plus a steady millisecond count for spotting
 * changes of the system time, behind one shared instance.
 */
#include "controls/ClockSource.h"

#include <chrono>

#include "platform/LocalTime.h"

namespace {

class SystemClock : public TClockSource {
public:
    QDateTime Now() const override { return win::Now().toLocalTime(); }
    int64_t MonotonicMs() const override
    {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
};

} // namespace

std::shared_ptr<TClockSource> TClockSource::System()
{
    // Built on the first call; every caller after that shares it.
    static const auto system = std::make_shared<SystemClock>();
    return system;
}
