// Finding a free local TCP port for port forwarding.
#include "platform/errors.h"
#include "platform/network.h"
#include "platform/procs.h"
#include "platform/text.h"

#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

int open_tcp_socket(int& sock, int family) {
    // Close-on-exec from the start, so no VBoxManage child holds the port.
    sock = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        char what[128];
        snprintf(what, sizeof(what), "%s: socket", time_to_string(wall_time()));
        perror(what);
        return E_SOCKET;
    }
    return 0;
}

int zarvo_get_free_port(bool all_interfaces, int& port) {
    int sock;
    int rc = open_tcp_socket(sock, AF_INET);
    if (rc) return rc;

    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = 0;  // the kernel picks a port nobody uses
    addr.sin_addr.s_addr = htonl(all_interfaces ? INADDR_ANY : INADDR_LOOPBACK);
    if (bind(sock, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(sock);
        return E_BIND;
    }
    socklen_t len = sizeof(addr);
    rc = getsockname(sock, reinterpret_cast<struct sockaddr*>(&addr), &len);
    close(sock);
    if (rc != 0) return E_BIND;
    port = ntohs(addr.sin_port);
    return 0;
}
