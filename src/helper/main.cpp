// harbinet-helper: the only Harbinet process that holds a capability. The
// program starts it with two socket pairs on descriptors 3 and 4; it binds
// the low ports the administrator allows and captures packets for the
// program, and ends when the program does. It loads no plug-in, reads no
// environment and starts no other program.
#include <cstdio>
#include <cstdlib>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "helper/Capabilities.h"
#include "helper/HelperProtocol.h"
#include "helper/THelperService.h"
#include "helper/TLowPortPolicy.h"

namespace {

bool IsChannel(int fd)
{
    int type = 0, domain = 0;
    socklen_t length = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0)
        return false;
    length = sizeof domain;
    return ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 && type == SOCK_SEQPACKET &&
           domain == AF_UNIX;
}

} // namespace

int main()
{
    // Nothing the caller chose reaches this process: no environment, no
    // descriptor beyond the standard ones and the two channels.
    ::clearenv();
    ::close_range(helperwire::SensorFd + 1, ~0U, 0);
    ::signal(SIGPIPE, SIG_IGN);
    ::umask(077);
    if (!IsChannel(helperwire::ControlFd) || !IsChannel(helperwire::SensorFd)) {
        std::fputs("harbinet-helper: only harbinet starts this program\n", stderr);
        return 2;
    }
    // No core dump, no debugger of the same user; keep only the two
    // capabilities, none inheritable, and never gain more.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const uint64_t held = Capabilities::Read().Permitted & Capabilities::HelperSet;
    if (!Capabilities::Keep(Capabilities::HelperSet)) {
        std::fputs("harbinet-helper: cannot narrow its capabilities\n", stderr);
        return 1;
    }
    ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    THelperService service(TLowPortPolicy::Load(HARBINET_LOW_PORTS_FILE), held, helperwire::ControlFd,
                           helperwire::SensorFd);
    return service.Run();
}
