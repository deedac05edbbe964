/*
 * Checks that the port finder returns ports that can really be bound, and that TCP sockets stay
 * out of child programs. A port is only known to be free at the moment of the check, since nothing
 * reserves it between the call and the bind.
 */
#include "platform/errors.h"
#include "platform/network.h"

#include "platform/tests/descriptor_probe.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Whether a listener can take the port on the address right now.
bool can_bind(uint32_t address, int port) {
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    if (sock < 0) return false;
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(address);
    // SO_REUSEADDR is not set, so a port still held by another socket on this address makes the
    // bind fail. Closing the socket gives the port back.
    bool ok = bind(sock, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) == 0;
    close(sock);
    return ok;
}

TEST(FreePort, LoopbackPortsAreValidAndFree) {
    int first = 0, second = 0;
    ASSERT_EQ(0, zarvo_get_free_port(false, first));
    ASSERT_EQ(0, zarvo_get_free_port(false, second));
    for (int port : {first, second}) {
        EXPECT_GT(port, 0);
        EXPECT_LT(port, 65536);
    }
    EXPECT_NE(first, second);
    EXPECT_TRUE(can_bind(INADDR_LOOPBACK, first)) << "nobody holds it after the call";
}

TEST(FreePort, AllInterfacesPortIsFreeEverywhere) {
    int port = 0;
    ASSERT_EQ(0, zarvo_get_free_port(true, port));
    EXPECT_GT(port, 0);
    EXPECT_LT(port, 65536);
    // A wildcard bind conflicts with a holder on any local IPv4 address, so this is stricter than
    // the loopback check.
    EXPECT_TRUE(can_bind(INADDR_ANY, port));
}

TEST(TcpSocket, IsCloseOnExecAndFailsForAnUnknownFamily) {
    int sock = -1;
    ASSERT_EQ(0, open_tcp_socket(sock, AF_INET));
    EXPECT_FALSE(inherited_by_child(sock));
    close(sock);

    testing::internal::CaptureStderr();
    // 12345 is no address family, so socket() itself fails. Its message goes to stderr, which is
    // why capturing starts first.
    EXPECT_EQ(E_SOCKET, open_tcp_socket(sock, 12345));
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, said.find(": socket: ")) << said;
}

}  // namespace
