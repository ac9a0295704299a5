/* The bare path the detector is measured against: a blocking accept loop on
 * port 6 that does what a scan report needs at the least (one reverse look-up
 * of the peer and one line on standard output), then closes the connection.
 * Usage: bare_accept_loop [backlog]   (default 4096, the detector's kernel queue) */
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    const int backlog = argc > 1 ? atoi(argv[1]) : 4096;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in addr = {0};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(6);
    if (bind(fd, (struct sockaddr *)&addr, sizeof addr) != 0 || listen(fd, backlog) != 0) {
        perror("bare_accept_loop: listen on port 6");
        return 1;
    }
    for (;;) {
        struct sockaddr_in peer;
        socklen_t length = sizeof peer;
        const int c = accept(fd, (struct sockaddr *)&peer, &length);
        if (c < 0)
            continue;
        char host[NI_MAXHOST] = "";
        if (getnameinfo((struct sockaddr *)&peer, length, host, sizeof host, NULL, 0, NI_NAMEREQD) != 0)
            host[0] = '\0';
        char dotted[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &peer.sin_addr, dotted, sizeof dotted);
        printf("*** Port Scan detected! *** from %s (%s) to port 6\n", dotted, host);
        fflush(stdout);
        close(c);
    }
}
