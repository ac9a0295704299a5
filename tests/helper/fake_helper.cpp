// Stand-ins for the privileged helper that misbehave in one way each, so the
// program's side can be shown to survive them. Usage: fake_helper <mode>.
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "helper/HelperProtocol.h"
#include "sensor/TSensorWire.h"

namespace {

using namespace helperwire;

// Announces both bind and capture abilities with the policy text "fake" on the control channel, as
// a well-behaved helper would.
void Hello()
{
    THello hello{};
    hello.Header = HeaderFor<THello>(static_cast<uint16_t>(TType::Hello));
    hello.Flags = THello::CanBind | THello::CanCapture;
    SetText(hello.Policy, "fake");
    Send(ControlFd, hello);
}

// Waits for the next packet on either channel; false once the program is gone.
bool Next(int &channel, uint8_t *buffer, ssize_t &size)
{
    // Blocks with no timeout until either channel has data.
    pollfd fds[2] = {{ControlFd, POLLIN, 0}, {SensorFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) <= 0)
        return false;
    // When both channels are ready, the control channel is served first.
    channel = (fds[0].revents & POLLIN) ? ControlFd : SensorFd;
    // A size of zero or less, such as when the program's end has closed, ends the loop in main.
    size = Receive(channel, buffer, MaxPacket);
    return size > 0;
}

} // namespace

int main(int argc, char **argv)
{
    // With no argument the mode is empty: it sends a proper hello and answers a capture start with
    // Running.
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "garbage-hello") {
        // Sends 11 bytes of plain text where a hello is expected.
        Send(ControlFd, "not a hello", 11);
    } else if (mode != "silent") {
        Hello();
    }
    uint8_t buffer[MaxPacket];
    int channel = -1;
    ssize_t size = 0;
    while (Next(channel, buffer, size)) {
        const uint16_t type = TypeOf(buffer, static_cast<size_t>(size));
        // Exits on the first packet from either channel, before answering it.
        if (mode == "exit-on-request")
            return 0;
        if (channel == ControlFd && mode == "garbage-reply") {
            // Answers every control request with a fixed eight-byte packet instead of a proper
            // reply.
            Send(ControlFd, "\x31\x4e\x42\x48\x03\x00\xff\xff", 8);
        } else if (channel == ControlFd && mode == "wrong-fd") {
            TListenReply reply{};
            reply.Header = HeaderFor<TListenReply>(static_cast<uint16_t>(TType::ListenReply));
            // Copies the request's sequence number, which follows the header, so the reply matches
            // the request, but attaches a /dev/null descriptor instead of a listening socket.
            std::memcpy(&reply.Sequence, buffer + sizeof(THeader), sizeof reply.Sequence);
            const int file = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            Send(ControlFd, reply, file);
        } else if (channel == SensorFd && type == TSensorWire::StartCapture) {
            Send(SensorFd, TSensorWire::EncodeStatus(TSensorWire::TStatusMessage::Running, {}));
            if (mode == "exit-after-start")
                return 0;
            if (mode == "garbage-events") {
                // Kind is overwritten with 200 after encoding.
                TSensorWire::TEventMessage event = TSensorWire::EncodeEvent({});
                event.Kind = 200;
                Send(SensorFd, event);
            }
        }
    }
    return 0;
}
