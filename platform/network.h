// The one use of sockets: finding a TCP port nobody listens on yet.
#pragma once

// A close-on-exec stream socket of the address family. 0 or E_SOCKET.
int open_tcp_socket(int& sock, int family);
// 0 and a port the kernel picked on 127.0.0.1 (or on every interface);
// the error of open_tcp_socket or E_BIND. The port is free only at the
// moment of the call.
int zarvo_get_free_port(bool all_interfaces, int& port);
