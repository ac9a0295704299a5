/* Takes the two time stamps of a detection latency outside the clients'
 * interpreter: the kernel's receive time of each connection's first SYN to
 * port 6 on the loopback interface, and the time each line of the detector's
 * standard output (this program's standard input) arrived. Prints, one per line:
 *   R                      the sniffer is ready
 *   S <ns> <source>        a SYN to port 6 from source (dotted IPv4)
 *   L <ns> <line>          a line of the input
 * Times are CLOCK_REALTIME nanoseconds, the clock of the kernel's packet time
 * stamps. Ends at the end of its input.
 * Usage: latency_stamps   (as root, in the clients' network namespace) */
#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static pthread_mutex_t output = PTHREAD_MUTEX_INITIALIZER;

static long long Now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static void *Sniff(void *arg)
{
    const int fd = *(const int *)arg;
    unsigned char packet[2048];
    char control[256];
    for (;;) {
        struct sockaddr_ll from;
        struct iovec part = {packet, sizeof packet};
        struct msghdr message = {&from, sizeof from, &part, 1, control, sizeof control, 0};
        const ssize_t n = recvmsg(fd, &message, 0);
        if (n < 20 || from.sll_pkttype != PACKET_HOST)
            continue; /* each loopback packet also shows as sent */
        const size_t header = (size_t)(packet[0] & 0x0f) * 4;
        if (packet[0] >> 4 != 4 || packet[9] != 6 || (size_t)n < header + 14)
            continue;
        const unsigned char *tcp = packet + header;
        const int port = tcp[2] << 8 | tcp[3];
        if (port != 6 || (tcp[13] & 0x12) != 0x02)
            continue; /* only a SYN without ACK to port 6 */
        long long stamp = -1;
        for (struct cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                struct timespec t;
                memcpy(&t, CMSG_DATA(c), sizeof t);
                stamp = (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
            }
        if (stamp < 0)
            continue;
        char source[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, packet + 12, source, sizeof source);
        pthread_mutex_lock(&output);
        printf("S %lld %s\n", stamp, source);
        fflush(stdout);
        pthread_mutex_unlock(&output);
    }
    return NULL;
}

int main(void)
{
    static int fd;
    fd = socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_IP));
    const int on = 1;
    struct sockaddr_ll lo = {0};
    lo.sll_family = AF_PACKET;
    lo.sll_protocol = htons(ETH_P_IP);
    lo.sll_ifindex = (int)if_nametoindex("lo");
    /* The kernel keeps only SYNs without ACK to port 6 (offsets from the IP
     * header) and holds a burst of them in a large buffer: none may be lost. */
    struct sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 9),              /* protocol */
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 6, 0, 8),       /* TCP */
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 6),              /* fragment offset */
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x1fff, 6, 0), /* first fragment */
        BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),             /* IP header length */
        BPF_STMT(BPF_LD | BPF_H | BPF_IND, 2),              /* destination port */
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 6, 0, 3),
        BPF_STMT(BPF_LD | BPF_B | BPF_IND, 13), /* flags */
        BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0x12),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0x02, 1, 0), /* SYN, no ACK */
        BPF_STMT(BPF_RET | BPF_K, 0),
        BPF_STMT(BPF_RET | BPF_K, 0xffff),
    };
    struct sock_fprog program = {sizeof code / sizeof code[0], code};
    const int buffer_bytes = 64 << 20;
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer_bytes, sizeof buffer_bytes) != 0 ||
        bind(fd, (struct sockaddr *)&lo, sizeof lo) != 0) {
        perror("latency_stamps: packet socket on lo");
        return 1;
    }
    pthread_t sniffer;
    if (pthread_create(&sniffer, NULL, Sniff, &fd) != 0)
        return 1;
    printf("R\n");
    fflush(stdout);

    /* Every line completed by one read gets the time that read returned. */
    static char buffer[1 << 16];
    size_t held = 0;
    for (;;) {
        const ssize_t n = read(0, buffer + held, sizeof buffer - held - 1);
        if (n <= 0)
            return 0;
        const long long stamp = Now();
        held += (size_t)n;
        size_t start = 0;
        pthread_mutex_lock(&output);
        for (size_t i = 0; i < held; ++i)
            if (buffer[i] == '\n') {
                buffer[i] = '\0';
                printf("L %lld %s\n", stamp, buffer + start);
                start = i + 1;
            }
        fflush(stdout);
        pthread_mutex_unlock(&output);
        memmove(buffer, buffer + start, held - start);
        held -= start;
        if (held == sizeof buffer - 1)
            held = 0; /* a line longer than the buffer: dropped */
    }
}
