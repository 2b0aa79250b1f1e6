// SPDX-License-Identifier: GPL-2.0-or-later
// The /metrics server of lumo --headless: IPv4 and bracketed IPv6
// addresses, other paths and methods, addresses it cannot serve, and idle
// clients that must not hold up a scrape.
#include "shell/metrics.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "capture/livepipeline.h"
#include "support/wait.h"

namespace {

// A free TCP port of the family (bound, read, released).
int FreePort(int family) {
    int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage a{};
    socklen_t len = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    a.ss_family = static_cast<sa_family_t>(family);
    bind(fd, reinterpret_cast<sockaddr*>(&a), len);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port)
                             : ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
}

// A connected socket to the loopback address of the family, or -1.
int Connect(int family, int port) {
    int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage a{};
    socklen_t len;
    if (family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof *v4;
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        v6->sin6_addr = in6addr_loopback;
        len = sizeof *v6;
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), len) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The whole reply to a request, "" when none came within 5 s.
std::string Ask(int family, int port, const std::string& request) {
    int fd = Connect(family, port);
    if (fd < 0) return "";
    timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string reply;
    if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
        char buffer[8192];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0) reply.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return reply;
}

class MetricsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char err[kErrorLen];
        ASSERT_EQ(LivePipelineInit(&pipeline, 1024, 100000, err), 1) << err;
    }
    void TearDown() override { LivePipelineFree(&pipeline); }
    LivePipeline pipeline{};
};

TEST_F(MetricsTest, ServesOnIpv4AndBracketedIpv6AndOnlyGetMetrics) {
    const int v4 = FreePort(AF_INET), v6 = FreePort(AF_INET6);
    char err[kErrorLen];
    Metrics* a = MetricsStart("", v4, &pipeline, err);
    ASSERT_NE(a, nullptr) << err;
    // fault: "[::1]:PORT" failed with "the exposer did not start"
    Metrics* b = MetricsStart("[::1]", v6, &pipeline, err);
    ASSERT_NE(b, nullptr) << err;
    for (auto [family, port] : {std::pair{AF_INET, v4}, std::pair{AF_INET6, v6}}) {
        const std::string reply = Ask(family, port, "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
        EXPECT_NE(reply.find("\nlumo_all_packets_total 0\n"), std::string::npos) << reply;
        EXPECT_NE(reply.find("lumo_judge_up 1"), std::string::npos);
    }
    EXPECT_EQ(Ask(AF_INET, v4, "GET / HTTP/1.0\r\n\r\n").rfind("HTTP/1.1 404", 0), 0u);
    EXPECT_EQ(Ask(AF_INET, v4, "POST /metrics HTTP/1.0\r\n\r\n").rfind("HTTP/1.1 405", 0), 0u);
    MetricsStop(a);
    MetricsStop(b);

    EXPECT_EQ(MetricsStart("192.0.2.1", v4, &pipeline, err), nullptr);
    EXPECT_EQ(std::string(err),
              "cannot serve metrics on 192.0.2.1:" + std::to_string(v4) + ": Cannot assign requested address");
    EXPECT_EQ(MetricsStart("nonsense", v4, &pipeline, err), nullptr);
    EXPECT_NE(std::string(err).find("not an address"), std::string::npos) << err;
}

// Idle clients (connected, sending nothing) do not hold up a scrape, and go
// after 2 s (fault: four idle connections held the exposer's four threads
// for ten seconds, and every scrape waited).
TEST_F(MetricsTest, IdleClientsNeverHoldUpAScrape) {
    const int port = FreePort(AF_INET);
    char err[kErrorLen];
    Metrics* m = MetricsStart("127.0.0.1", port, &pipeline, err);
    ASSERT_NE(m, nullptr) << err;
    std::vector<int> idle;
    for (int i = 0; i < 32; ++i) {
        int fd = Connect(AF_INET, port);
        ASSERT_GE(fd, 0);
        fcntl(fd, F_SETFL, O_NONBLOCK);
        idle.push_back(fd);
    }
    const std::string partial = "GET /metr";  // a slow one too
    ASSERT_EQ(write(idle[0], partial.data(), partial.size()), static_cast<ssize_t>(partial.size()));
    const std::string reply = Ask(AF_INET, port, "GET /metrics HTTP/1.0\r\n\r\n");
    EXPECT_NE(reply.find("lumo_all_packets_total"), std::string::npos);
    // The scrape was served while every idle client was still there.
    char byte;
    for (int fd : idle) EXPECT_EQ(read(fd, &byte, 1), -1) << "an idle client was dropped before the scrape";
    // Then they go.
    for (int fd : idle) {
        EXPECT_TRUE(TestWaitFor([&] { return read(fd, &byte, 1) == 0; }, 5000));
        close(fd);
    }
    MetricsStop(m);
}

}  // namespace
