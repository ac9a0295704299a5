// libFuzzer target (scripts/fuzz-helper): whatever bytes a caller sends the
// privileged helper, or the helper sends the program, are refused or taken
// whole, never read past their end, and never leave a descriptor open. The
// first byte picks the reader, the rest is the packet.
#include <cstddef>
#include <cstdint>
#include <string>

#include <unistd.h>

#include "helper/Capabilities.h"
#include "helper/HelperProtocol.h"
#include "helper/THelperService.h"
#include "helper/TLowPortPolicy.h"
#include "sensor/TPortSet.h"
#include "sensor/TSensorWire.h"

namespace {

// Grants nothing that would bind: the policy allows no port, so every path
// up to the bind itself is exercised and nothing listens.
const THelperService &Service()
{
    static const THelperService service = [] {
        TLowPortPolicy none;
        std::string error;
        none.Parse("", error);
        return THelperService(none, Capabilities::HelperSet, -1, -1);
    }();
    return service;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t which = data[0] % 6;
    ++data;
    --size;
    switch (which) {
    case 0: {
        int passFd = -1;
        const helperwire::TListenReply reply = Service().HandleControl(data, size, passFd);
        if (passFd >= 0 || reply.Error == 0)
            __builtin_trap(); // nothing may be granted
        helperwire::GetText(reply.Reason);
        break;
    }
    case 1: {
        TScanEvent event;
        if (TSensorWire::DecodeEvent(data, size, event)) {
            event.Summary();
            event.PortList();
        }
        break;
    }
    case 2: {
        TSensorSettings settings;
        std::string device;
        if (TSensorWire::DecodeStart(data, size, settings, device) && !TSensorWire::IsDeviceName(device))
            __builtin_trap();
        break;
    }
    case 3: {
        static TPortSet ports;
        TSensorWire::DecodeTripwires(data, size, ports);
        uint32_t state = 0;
        std::string reason;
        TSensorWire::DecodeStatus(data, size, state, reason);
        break;
    }
    case 4: {
        TLowPortPolicy policy;
        std::string error;
        if (policy.Parse(std::string(reinterpret_cast<const char *>(data), size), error) && policy.Allows(0))
            __builtin_trap();
        policy.List();
        break;
    }
    default: {
        TSensorWire::TCounters counters;
        TSensorWire::DecodeStats(data, size, counters);
        helperwire::THello hello{};
        helperwire::Read(data, size, static_cast<uint16_t>(helperwire::TType::Hello), hello);
        break;
    }
    }
    return 0;
}
