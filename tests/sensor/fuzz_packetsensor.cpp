// libFuzzer target: arbitrary bytes as a captured frame of each link type,
// decoded and fed to a correlator, with the clock taken from the input too.
// Built and run by scripts/fuzz-sensor.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "sensor/TPacketDecoder.h"
#include "sensor/TPortSet.h"
#include "sensor/TScanCorrelator.h"

namespace {

constexpr int kLinks[] = {TPacketDecoder::LinkCooked, TPacketDecoder::LinkCooked2, TPacketDecoder::LinkEthernet,
                          TPacketDecoder::LinkRaw, TPacketDecoder::LinkRawIp};

struct TState {
    TPortSet tripwires;
    std::unique_ptr<TScanCorrelator> correlator;
    int64_t now = 0;
    uint64_t events = 0;
    TState()
    {
        tripwires.Set(6, true);
        correlator = std::make_unique<TScanCorrelator>(
            TSensorSettings{}, 1, [this](const TScanEvent &e) { events += e.PortCount + e.Count; }, &tripwires);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static TState state; // kept across inputs, so the tables fill and evict
    if (size < 2)
        return 0;
    const int link = kLinks[data[0] % (sizeof kLinks / sizeof kLinks[0])];
    // Steps from milliseconds to minutes, so the slow tier fills and closes too.
    state.now += (data[1] & 0x80) ? int64_t{data[1]} * 60000 : data[1] * 7;
    // An exact-size copy: any read past the frame is one the sanitizer sees.
    const std::unique_ptr<uint8_t[]> frame(new uint8_t[size - 2]);
    std::copy(data + 2, data + size, frame.get());
    TDecodedPacket packet = TPacketDecoder::Decode(link, size > 2 ? frame.get() : nullptr, size - 2);
    // The capture marks the machine talking to itself; let the input choose.
    packet.Local = (data[1] & 2) != 0;
    state.correlator->Feed(packet, state.now);
    if (data[1] & 1)
        state.correlator->Tick(state.now);
    return 0;
}
