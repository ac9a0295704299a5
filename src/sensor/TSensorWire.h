#pragma once

#include <cstdint>
#include <string>

#include "helper/HelperProtocol.h"
#include "sensor/TScanEvent.h"
#include "sensor/TSensorSettings.h"

class TPortSet;

// The sensor's messages between the program and the privileged helper that
// captures for it (on helperwire::SensorFd): the program starts the capture
// with its settings and keeps the trip-wire ports current; the helper answers
// with the capture's state, scan events and counters. Every decoder checks
// each field, so neither side trusts what the other sent.
class TSensorWire {
public:
    enum TType : uint16_t {
        StartCapture = 16,
        Tripwires = 17,
        CaptureStatus = 18,
        ScanEvent = 19,
        CaptureStats = 20,
        StopCapture = 21
    };
    static constexpr size_t DeviceLength = 16; // IFNAMSIZ

    struct TStartMessage {
        helperwire::THeader Header;
        int32_t ScanWeight;
        int32_t PrivilegedWeight;
        int32_t OtherWeight;
        int32_t PortWindowMs;
        int32_t ReportsPerSecond;
        int32_t UpdateIntervalMs;
        int32_t AckMinPorts;
        int32_t SlowWindowMs;
        int32_t DistributedSources;
        int32_t DistributedPorts;
        int32_t DistributedWindowMs;
        int32_t ProbeIntervalMs;
        int32_t ProbeSources;
        uint8_t ReportProbes;
        uint8_t Reserved[3];
        char Device[DeviceLength];
    };
    struct TStopMessage {
        helperwire::THeader Header;
    };
    struct TTripwiresMessage {
        helperwire::THeader Header;
        uint64_t Words[1024]; // bit n: port n
    };
    struct TStatusMessage {
        enum : uint32_t { Running = 1, Failed = 2, PermissionDenied = 3, DeviceFailed = 4 };
        helperwire::THeader Header;
        uint32_t State;
        uint32_t Reserved;
        char Reason[helperwire::ReasonLength];
    };
    struct TEventMessage {
        helperwire::THeader Header;
        uint64_t Id;
        int64_t FirstMs;
        int64_t LastMs;
        uint32_t PortCount;
        uint32_t Count;
        uint8_t Source[16];
        uint8_t Destination[16];
        uint16_t FirstPorts[TScanEvent::MaxFirstPorts];
        uint8_t Phase;
        uint8_t Kind;
        uint8_t SourceFamily;
        uint8_t DestinationFamily;
        uint8_t FirstPortCount;
        uint8_t Reserved[3];
        int64_t ReportMs;
        uint32_t AddressCount;
        uint32_t SourceCount;
        uint8_t Sources[TScanEvent::MaxSampleSources][16];
        uint8_t SourceFamilies[TScanEvent::MaxSampleSources];
        uint8_t Shape;
        uint8_t Slow;
        uint8_t SourceSampleCount;
        uint8_t Reserved2;
    };
    // The capture's counters, sent about once a second.
    struct TCounters {
        uint64_t Seen = 0;
        uint64_t Counted = 0;
        uint64_t Drops = 0;
        uint64_t Suppressed = 0;
        uint64_t Evicted = 0;
        uint64_t SlowDropped = 0;
        uint64_t Tracked = 0; // sources in the fast tier now
    };
    struct TStatsMessage {
        helperwire::THeader Header;
        TCounters Counters;
    };

    static TStartMessage EncodeStart(const TSensorSettings &settings, const std::string &device);
    // False for a device name that is not a plain interface name.
    static bool DecodeStart(const void *data, size_t size, TSensorSettings &settings, std::string &device);

    static TStopMessage EncodeStop();
    static bool DecodeStop(const void *data, size_t size);

    static TTripwiresMessage EncodeTripwires(const TPortSet &ports);
    static bool DecodeTripwires(const void *data, size_t size, TPortSet &ports);

    static TStatusMessage EncodeStatus(uint32_t state, const std::string &reason);
    static bool DecodeStatus(const void *data, size_t size, uint32_t &state, std::string &reason);

    static TEventMessage EncodeEvent(const TScanEvent &event);
    // False for any field out of its range (phase, kind, family, port counts, times).
    static bool DecodeEvent(const void *data, size_t size, TScanEvent &event);

    static TStatsMessage EncodeStats(const TCounters &counters);
    // False for a count of tracked sources beyond the sensor's table.
    static bool DecodeStats(const void *data, size_t size, TCounters &counters);

    // A libpcap device name we accept: "any" or an interface name.
    static bool IsDeviceName(const std::string &name);
};
