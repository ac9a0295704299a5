// A style plug-in such as any local user can put on QT_PLUGIN_PATH and name
// in QT_STYLE_OVERRIDE: its constructor runs as soon as Qt loads it, inside
// the program, and writes down what power it found there (its capability
// sets, a packet socket, a raw socket, a low port) to the file named by
// HARBINET_PROBE_OUT.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QStylePlugin>

namespace {

const char *Outcome(int fd)
{
    if (fd < 0)
        return "refused";
    ::close(fd);
    return "granted";
}

int BindLowPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(22);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
        return fd;
    ::close(fd);
    return -1;
}

void Probe()
{
    const char *path = std::getenv("HARBINET_PROBE_OUT");
    if (!path)
        return;
    FILE *out = std::fopen(path, "w");
    if (!out)
        return;
    if (FILE *status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status))
            if (std::strncmp(line, "Cap", 3) == 0)
                std::fputs(line, out);
        std::fclose(status);
    }
    std::fprintf(out, "packet socket: %s\n", Outcome(::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL))));
    std::fprintf(out, "raw socket: %s\n", Outcome(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_TCP)));
    std::fprintf(out, "port 22: %s\n", Outcome(BindLowPort()));
    std::fclose(out);
}

const struct Loaded {
    Loaded() { Probe(); }
} loaded;

} // namespace

class HostileStyle : public QStylePlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QStyleFactoryInterface_iid FILE "hostile_style.json")
public:
    QStyle *create(const QString &) override { return nullptr; }
};

#include "HostileStyle.moc"
