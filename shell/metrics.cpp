// SPDX-License-Identifier: GPL-2.0-or-later
// metrics.cpp - the collector that reads the counters at each scrape
// (prometheus-cpp writes its text), and the small server that serves it.
#include "shell/metrics.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <prometheus/collectable.h>
#include <prometheus/metric_family.h>
#include <prometheus/text_serializer.h>

#include "platform/debuglog.h"

namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

class CounterCollector : public prometheus::Collectable {
public:
    explicit CounterCollector(const LivePipeline* pipeline) : pipeline_(pipeline) {
        for (int i = 0; i < pipeline->count; ++i) filters_.push_back(FilterShownText(&pipeline->filters[i]));
    }

    std::vector<MetricFamily> Collect() const override {
        MetricFamily packets{"lumo_packets_total",
                             "Packets each filter matched, counted as its verdict arrived.",
                             MetricType::Counter,
                             {}};
        MetricFamily bytes{
            "lumo_bytes_total", "Wire bytes of the packets each filter matched.", MetricType::Counter, {}};
        MetricFamily errors{
            "lumo_filter_error", "1 for a filter its judge refused (it counts nothing).", MetricType::Gauge, {}};
        for (size_t i = 0; i < filters_.size(); ++i) {
            const SampleCounter* counter = &pipeline_->counter[i];
            uint64_t p = counter->matchedPackets.load(std::memory_order_relaxed);
            uint64_t b = counter->matchedBytes.load(std::memory_order_relaxed);
            std::vector<ClientMetric::Label> labels = {{"filter", filters_[i]}, {"index", std::to_string(i)}};
            packets.metric.push_back(Counter(labels, static_cast<double>(p)));
            bytes.metric.push_back(Counter(labels, static_cast<double>(b)));
            char message[kSharedTextSize];
            LivePipelineMessage(pipeline_, static_cast<int>(i), message);
            int refused = strncmp(message, "lumo_judge: filter ", 19) == 0 || strncmp(message, "rawshark:", 9) == 0;
            errors.metric.push_back(Gauge(labels, refused));
        }
        const PacketRing* ring = LivePipelineRing(pipeline_);
        const SampleCounter* total = &ring->total;
        uint64_t kernel = 0, iface = 0;
        PacketRingDrops(ring, &kernel, &iface);
        return {
            packets,
            bytes,
            {"lumo_all_packets_total",
             "Every packet captured.",
             MetricType::Counter,
             {Counter({}, static_cast<double>(total->matchedPackets.load(std::memory_order_relaxed)))}},
            {"lumo_all_bytes_total",
             "Wire bytes of every packet captured.",
             MetricType::Counter,
             {Counter({}, static_cast<double>(total->matchedBytes.load(std::memory_order_relaxed)))}},
            {"lumo_dropped_packets_total",
             "Packets the capture missed: the kernel's buffer was full, or the interface dropped them.",
             MetricType::Counter,
             {Counter({{"where", "kernel"}}, static_cast<double>(kernel)),
              Counter({{"where", "interface"}}, static_cast<double>(iface))}},
            {"lumo_judge_up",
             "1 while every judging process runs.",
             MetricType::Gauge,
             {Gauge({}, LivePipelineJudging(pipeline_))}},
            errors,
        };
    }

private:
    static ClientMetric Counter(std::vector<ClientMetric::Label> labels, double value) {
        ClientMetric m;
        m.label = std::move(labels);
        m.counter.value = value;
        return m;
    }
    static ClientMetric Gauge(std::vector<ClientMetric::Label> labels, double value) {
        ClientMetric m;
        m.label = std::move(labels);
        m.gauge.value = value;
        return m;
    }

    const LivePipeline* pipeline_;
    std::vector<std::string> filters_;
};

// ---------------------------------------------------------------- the server
// One thread, every socket non-blocking: a client that connects and sends
// nothing, or reads slowly, is dropped after kClientMs and never holds up
// another (the library's exposer gave each connection a thread of a pool of
// four for ten seconds, and Debian's build of it has no IPv6).

constexpr int kClientMs = 2000;       // a client's whole exchange
constexpr size_t kRequestMax = 8192;  // bytes of a request before its end
constexpr size_t kClientsMax = 256;   // connections served at once; more wait in the backlog

struct Client {
    int fd;
    int64_t deadline;
    std::string in;
    std::string out;  // the reply, once the request is read
    size_t sent;
};

int64_t NowMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The listening socket for address:port ("" or an IPv4 address, or an IPv6
// one in brackets), or -1 with the reason in *why.
int Listen(const char* address, int port, std::string* why) {
    std::string host = address && address[0] ? address : "127.0.0.1";
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    int r = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (r != 0) {
        *why = std::string("not an address: ") + gai_strerror(r);
        return -1;
    }
    int fd = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int one = 1;
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd >= 0 && found->ai_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (fd < 0 || bind(fd, found->ai_addr, found->ai_addrlen) != 0 || listen(fd, 64) != 0) {
        *why = strerror(errno);
        if (fd >= 0) close(fd);
        fd = -1;
    }
    freeaddrinfo(found);
    return fd;
}

// The reply to a whole request.
std::string Reply(const std::string& request, const CounterCollector* collector) {
    const size_t end = request.find("\r\n");
    const std::string line = request.substr(0, end);
    auto answer = [](const char* status, const std::string& body, const char* type) {
        return std::string("HTTP/1.1 ") + status + "\r\nContent-Type: " + type +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    };
    if (line.compare(0, 4, "GET ") != 0) return answer("405 Method Not Allowed", "only GET\n", "text/plain");
    const size_t space = line.find(' ', 4);
    std::string path = line.substr(4, space == std::string::npos ? std::string::npos : space - 4);
    path = path.substr(0, path.find('?'));
    if (path != "/metrics") return answer("404 Not Found", "lumo serves /metrics\n", "text/plain");
    return answer("200 OK", prometheus::TextSerializer().Serialize(collector->Collect()),
                  "text/plain; version=0.0.4; charset=utf-8");
}

}  // namespace

struct Metrics {
    std::shared_ptr<CounterCollector> collector;
    int listener = -1;
    int wake[2] = {-1, -1};  // a byte here ends the server
    std::thread server;
};

namespace {

void Serve(Metrics* m) {
    std::vector<Client> clients;
    char buffer[4096];
    for (;;) {
        std::vector<pollfd> polls = {{m->wake[0], POLLIN, 0},
                                     {m->listener, static_cast<short>(clients.size() < kClientsMax ? POLLIN : 0), 0}};
        int64_t now = NowMs(), wait = kClientMs;
        for (const Client& c : clients) {
            polls.push_back({c.fd, static_cast<short>(c.out.empty() ? POLLIN : POLLOUT), 0});
            wait = std::min<int64_t>(wait, std::max<int64_t>(c.deadline - now, 0));
        }
        if (poll(polls.data(), polls.size(), static_cast<int>(wait)) < 0 && errno != EINTR) break;
        if (polls[0].revents) break;  // MetricsStop
        now = NowMs();
        for (size_t i = 0; i < clients.size(); ++i) {
            Client& c = clients[i];
            const short ready = polls[i + 2].revents;
            bool done = now >= c.deadline || (ready & (POLLERR | POLLNVAL));
            if (!done && c.out.empty() && (ready & (POLLIN | POLLHUP))) {
                ssize_t n = read(c.fd, buffer, sizeof buffer);
                if (n > 0) {
                    c.in.append(buffer, static_cast<size_t>(n));
                    if (c.in.find("\r\n\r\n") != std::string::npos || c.in.find("\n\n") != std::string::npos) {
                        c.out = Reply(c.in, m->collector.get());
                    } else if (c.in.size() > kRequestMax) {
                        done = true;
                    }
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    done = true;
                }
            }
            if (!done && !c.out.empty() && (ready & POLLOUT)) {
                ssize_t n = send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
                if (n > 0) c.sent += static_cast<size_t>(n);
                if ((n < 0 && errno != EAGAIN && errno != EINTR) || c.sent == c.out.size()) done = true;
            }
            if (done) {
                close(c.fd);
                c.fd = -1;
            }
        }
        clients.erase(std::remove_if(clients.begin(), clients.end(), [](const Client& c) { return c.fd < 0; }),
                      clients.end());
        if (polls[1].revents & POLLIN) {
            for (int fd; clients.size() < kClientsMax &&
                         (fd = accept4(m->listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) {
                clients.push_back(Client{fd, NowMs() + kClientMs, {}, {}, 0});
            }
        }
    }
    for (Client& c : clients) close(c.fd);
}

}  // namespace

Metrics* MetricsStart(const char* address, int port, const LivePipeline* pipeline, char* err) {
    Metrics* metrics = new Metrics;
    metrics->collector = std::make_shared<CounterCollector>(pipeline);
    char listen[300];
    snprintf(listen, sizeof listen, "%s:%d", address && address[0] ? address : "127.0.0.1", port);
    std::string why;
    metrics->listener = Listen(address, port, &why);
    if (metrics->listener < 0 || pipe2(metrics->wake, O_CLOEXEC) != 0) {
        if (why.empty()) why = strerror(errno);
        ErrorSet(err, "cannot serve metrics on %s: %s", listen, why.c_str());
        DEBUG_LOG("err,%s,%s", listen, why.c_str());
        MetricsStop(metrics);
        return nullptr;
    }
    try {
        metrics->server = std::thread(Serve, metrics);
    } catch (const std::system_error& e) {
        ErrorSet(err, "cannot serve metrics on %s: %s", listen, strerror(e.code().value()));
        MetricsStop(metrics);
        return nullptr;
    }
    DEBUG_LOG("info,%s", listen);
    return metrics;
}

void MetricsStop(Metrics* metrics) {
    if (!metrics) return;
    if (metrics->server.joinable()) {
        const char byte = 1;
        ssize_t ignored = write(metrics->wake[1], &byte, 1);
        (void)ignored;
        metrics->server.join();  // every scrape under way has ended
    }
    for (int fd : {metrics->listener, metrics->wake[0], metrics->wake[1]}) {
        if (fd >= 0) close(fd);
    }
    metrics->collector.reset();
    delete metrics;
}

int MetricsText(const Metrics* metrics, char* out, int size) {
    if (!metrics || !metrics->collector || size <= 0) return 0;
    std::string text = prometheus::TextSerializer().Serialize(metrics->collector->Collect());
    snprintf(out, static_cast<size_t>(size), "%s", text.c_str());
    return 1;
}
