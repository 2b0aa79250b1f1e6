// SPDX-License-Identifier: GPL-2.0-or-later
// udp.h - loopback traffic for the capture tests and benches: datagrams to
// 127.0.0.1 only, never to any other address.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

// A UDP socket bound to 127.0.0.1 on a free port. It takes the datagrams the
// tests send (never read), so the kernel answers none with ICMP.
// A socket of the type bound to 127.0.0.1 at a free port; *address is
// where it is bound.
inline int BindLoopback(int type, sockaddr_in* address) {
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    *address = sockaddr_in{};
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(address), sizeof *address);
    socklen_t len = sizeof *address;
    getsockname(fd, reinterpret_cast<sockaddr*>(address), &len);
    return fd;
}

struct UdpSink {
    int fd = -1;
    int port = 0;
    UdpSink() {
        sockaddr_in a;
        fd = BindLoopback(SOCK_DGRAM, &a);
        port = ntohs(a.sin_port);
    }
    ~UdpSink() { close(fd); }
    UdpSink(const UdpSink&) = delete;
    UdpSink& operator=(const UdpSink&) = delete;
};

// A TCP listener on 127.0.0.1 at a free port.
struct TcpLoopback {
    int listener = -1;
    int port = 0;
    sockaddr_in address{};
    TcpLoopback() {
        listener = BindLoopback(SOCK_STREAM, &address);
        port = ntohs(address.sin_port);
        listen(listener, 1);
    }
    ~TcpLoopback() { close(listener); }
    TcpLoopback(const TcpLoopback&) = delete;
    TcpLoopback& operator=(const TcpLoopback&) = delete;

    // One connection to it that writes `writes` times `bytes` bytes, gapMs
    // apart, each read whole by the accepted side before the next.
    void Trickle(int writes, int bytes, int gapMs) const {
        int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close(client);
            return;
        }
        int server = accept(listener, nullptr, nullptr);
        std::string data(static_cast<size_t>(bytes), 't');
        char sink[4096];
        for (int i = 0; i < writes; ++i) {
            if (write(client, data.data(), data.size()) != static_cast<ssize_t>(data.size())) break;
            for (size_t got = 0; got < data.size();) {
                ssize_t n = read(server, sink, sizeof sink);
                if (n <= 0) break;
                got += static_cast<size_t>(n);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
        }
        close(client);
        close(server);
    }
};

// Sends count datagrams of payload bytes each to 127.0.0.1:port, gapUs
// microseconds apart.
inline void SendUdp(int port, int count, int payload = 64, int gapUs = 0) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const std::string data(static_cast<size_t>(payload), 'x');
    for (int i = 0; i < count; ++i) {
        sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
        if (gapUs) std::this_thread::sleep_for(std::chrono::microseconds(gapUs));
    }
    close(fd);
}
