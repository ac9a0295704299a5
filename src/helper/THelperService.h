#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "helper/HelperProtocol.h"
#include "helper/TEventOutbox.h"
#include "helper/TLowPortPolicy.h"
#include "sensor/TPortSet.h"

class TCaptureThread;

// The privileged helper's work: listens on the low ports the policy allows
// and hands the descriptors over, and runs the packet sensor for the program,
// over the two inherited socket pairs. It trusts nothing it receives: every
// request is checked whole, anything else is refused or ignored.
class THelperService {
public:
    // capabilities: what this process holds (Capabilities::HelperSet bits).
    THelperService(TLowPortPolicy policy, uint64_t capabilities, int controlFd, int sensorFd);
    ~THelperService();
    THelperService(const THelperService &) = delete;
    THelperService &operator=(const THelperService &) = delete;

    // Says hello, then serves until the program's end of either channel
    // closes. Returns the exit status.
    int Run();

    helperwire::THello Hello() const;
    // One packet from the control channel: the reply, and in passFd the
    // listening socket to send with it (-1 when refused; the caller closes it).
    helperwire::TListenReply HandleControl(const void *data, size_t size, int &passFd) const;
    // One packet from the sensor channel; false (with why) for one the
    // helper does not take.
    bool HandleSensor(const void *data, size_t size, std::string &why);

    // Packets handled per channel and wake-up, so one side cannot starve the other.
    static constexpr int MaxPacketsPerPass = 64;

private:
    int ListenOn(const helperwire::TListenRequest &request, std::string &reason) const;
    bool StartCapture(const void *data, size_t size, std::string &why);
    void SendStatus(uint32_t state, const std::string &reason);
    void SendStats();
    // Handles up to MaxPacketsPerPass packets waiting on channel; false when
    // the channel closed or failed.
    template <class F> bool Serve(int channel, F handle);
    bool ServeControl();
    bool ServeSensor();

    TLowPortPolicy policy_;
    uint64_t capabilities_;
    int control_;
    int sensor_;
    TPortSet tripwires_;
    TEventOutbox outbox_;
    std::unique_ptr<TCaptureThread> capture_;
};
