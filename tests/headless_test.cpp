// SPDX-License-Identifier: GPL-2.0-or-later
// lumo --headless end to end on lo (root): a real Prometheus server scrapes
// its /metrics every second and counts exactly the datagrams sent; its CSV
// adds up to what tcpdump saw on the same interface, judged by tshark; and
// its start-up faults exit 1 with one line before anything is written.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <fstream>
#include <string>
#include <vector>

#include "platform/error.h"
#include "shell/headless.h"
#include "support/offline_support.h"
#include "support/testdir.h"
#include "support/runs.h"
#include "support/udp.h"
#include "support/wait.h"

namespace {

const std::string kLumo = std::string(LUMO_BIN_DIR) + "/lumo";

// A free TCP port on 127.0.0.1 (bound, read, released).
int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// The body of GET path from 127.0.0.1:port, "" when it cannot be had.
std::string HttpGet(int port, const std::string& path) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            char buffer[8192];
            ssize_t n;
            while ((n = read(fd, buffer, sizeof buffer)) > 0) reply.append(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    size_t body = reply.find("\r\n\r\n");
    return body == std::string::npos ? "" : reply.substr(body + 4);
}

// The value of an instant query's only sample, or -1.
double PromQuery(int port, const std::string& query) {
    std::string q;
    for (char c : query) {
        if (isalnum(static_cast<unsigned char>(c)) || c == '_') {
            q += c;
        } else {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
            q += hex;
        }
    }
    std::string body = HttpGet(port, "/api/v1/query?query=" + q);
    size_t at = body.find("\"value\":[");
    if (at == std::string::npos) return -1;
    at = body.find(",\"", at);
    if (at == std::string::npos) return -1;
    return atof(body.c_str() + at + 2);
}

// Waits for the child's end; its exit code, or -1 when it did not end in
// ms (it is then killed).
int Finish(pid_t pid, int ms) {
    int status = 0;
    bool ended = TestWaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, ms);
    if (!ended) {
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class HeadlessTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = TestDirNew();
        setenv("LUMO_HOME", dir.c_str(), 1);
    }
    void TearDown() override { unsetenv("LUMO_HOME"); }
    std::string dir;
};

TEST_F(HeadlessTest, PrometheusCountsWhatWasSentAndTheCsvWhatTcpdumpSaw) {
    if (geteuid() != 0) GTEST_SKIP() << "capturing on lo needs root";
    if (access(kLumo.c_str(), X_OK) != 0) GTEST_SKIP() << "lumo is not built in this run (no Qt side)";
    ASSERT_EQ(access("/usr/bin/prometheus", X_OK), 0) << "the Debian package prometheus is missing";
    UdpSink sink;
    int tcpPort = FreePort();
    int metricsPort = FreePort();
    int promPort = FreePort();
    std::ofstream(dir + "/set.fs", std::ios::binary) << "\"udp\",packet,,\r\n\"tcp\",byte,,\r\n";
    std::string captureFilter = "udp dst port " + std::to_string(sink.port) + " or tcp port " + std::to_string(tcpPort);
    std::ofstream(dir + "/prometheus.yml") << "global:\n  scrape_interval: 1s\n"
                                              "scrape_configs:\n  - job_name: lumo\n    static_configs:\n"
                                              "      - targets: ['127.0.0.1:"
                                           << metricsPort << "']\n";

    pid_t dump = StartTcpdump(captureFilter, dir + "/seen.pcap", dir + "/tcpdump.err");
    pid_t lumo = StartChild(
        {kLumo, "--headless", "--interface", "lo", "--filter-set", dir + "/set.fs", "--interval", "100000",
         "--capture-filter", captureFilter, "--csv", dir + "/live.csv", "--metrics", std::to_string(metricsPort)},
        dir + "/lumo.out", dir + "/lumo.err");
    pid_t prom = StartChild(
        {"/usr/bin/prometheus", "--config.file=" + dir + "/prometheus.yml", "--storage.tsdb.path=" + dir + "/tsdb",
         "--web.listen-address=127.0.0.1:" + std::to_string(promPort)},
        dir + "/prom.out", dir + "/prom.err");
    // every side is up: Prometheus has scraped lumo at least once
    ASSERT_TRUE(TestWaitFor([&] { return PromQuery(promPort, "up{job=\"lumo\"}") == 1; }, 60000))
        << TestFileRead(dir + "/prom.err") << TestFileRead(dir + "/lumo.err");
    ASSERT_TRUE(
        TestWaitFor([&] { return TestFileRead(dir + "/tcpdump.err").find("listening") != std::string::npos; }, 20000));

    const int sent = 777;
    SendUdp(sink.port, sent, 200, 200);
    {
        // one TCP connection with some data, both directions
        int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(tcpPort));
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        listen(listener, 1);
        int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        int server = accept(listener, nullptr, nullptr);
        std::string data(30000, 'y');
        ASSERT_EQ(write(client, data.data(), data.size()), static_cast<ssize_t>(data.size()));
        char buffer[65536];
        size_t got = 0;
        while (got < data.size()) got += static_cast<size_t>(read(server, buffer, sizeof buffer));
        close(client);
        close(server);
        close(listener);
    }
    EXPECT_TRUE(TestWaitFor([&] { return PromQuery(promPort, "lumo_packets_total{filter=\"udp\"}") == sent; }, 30000))
        << PromQuery(promPort, "lumo_packets_total{filter=\"udp\"}");
    EXPECT_EQ(PromQuery(promPort, "lumo_judge_up"), 1);

    kill(lumo, SIGTERM);
    EXPECT_EQ(Finish(lumo, 20000), 0) << TestFileRead(dir + "/lumo.err");
    StopTcpdump(dump, dir + "/seen.pcap", sent, 20000);
    kill(prom, SIGTERM);
    Finish(prom, 20000);

    // the CSV, line by line, adds up to what tcpdump saw, as tshark judges it
    std::string out;
    ASSERT_EQ(OfflineRunCommand("tshark -n -r " + OfflineShellQuote(dir + "/seen.pcap") + " 2>/dev/null | wc -l", &out),
              0);
    const uint64_t all = strtoull(out.c_str(), nullptr, 10);
    ASSERT_EQ(OfflineRunCommand("tshark -n -r " + OfflineShellQuote(dir + "/seen.pcap") +
                                    " -Y tcp -T fields -e frame.len 2>/dev/null | awk '{s+=$1} END {print s+0}'",
                                &out),
              0);
    const uint64_t tcpBytes = strtoull(out.c_str(), nullptr, 10);
    EXPECT_GT(tcpBytes, 30000u);
    EXPECT_EQ(CsvColumnSum(dir + "/live.csv", "all_packets"), all);
    EXPECT_EQ(CsvColumnSum(dir + "/live.csv", "udp packets"), static_cast<uint64_t>(sent));
    EXPECT_EQ(CsvColumnSum(dir + "/live.csv", "tcp bytes"), tcpBytes);
    EXPECT_EQ(CsvColumnSum(dir + "/live.csv", "dropped_packets"), 0u);
}

// Start-up faults: one line, exit 1, no CSV written.
TEST_F(HeadlessTest, StartUpFaultsExitOneBeforeWritingAnything) {
    if (access(kLumo.c_str(), X_OK) != 0) GTEST_SKIP() << "lumo is not built in this run (no Qt side)";
    std::ofstream(dir + "/empty.fs", std::ios::binary) << "";
    std::ofstream(dir + "/garbage.fs", std::ios::binary) << "\x7f"
                                                         << "ELF\x02\x01\x01garbage\n";
    int busy = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    listen(busy, 1);
    socklen_t len = sizeof a;
    getsockname(busy, reinterpret_cast<sockaddr*>(&a), &len);
    const std::string port = std::to_string(ntohs(a.sin_port));
    struct Case {
        std::vector<std::string> args;
        std::string line;
        bool needsRoot;
    };
    const std::vector<Case> cases = {
        {{"--frobnicate"}, "unknown option --frobnicate", false},
        {{"--metrics", "70000"}, "--metrics needs [ADDRESS:]PORT", false},
        {{"--interface", "no-such-if0"}, "unknown interface no-such-if0", false},
        {{"--interface", "lo", "--filter-set", dir + "/missing.fs"}, "cannot open the filter set", false},
        {{"--interface", "lo", "--filter-set", dir + "/empty.fs"}, "holds no filter", false},
        {{"--interface", "lo", "--filter-set", dir + "/garbage.fs"},
         "holds no filter set: line 1 is not a filter",
         false},
        {{"--interface", "lo", "--capture-filter", "port nonsense"}, "does not compile", true},
        {{"--interface", "lo", "--metrics", port}, "cannot serve metrics on 127.0.0.1:" + port, true},
        {{"--interface", "lo", "--metrics", "192.0.2.1:" + port}, "cannot serve metrics on 192.0.2.1", true},
    };
    for (const Case& c : cases) {
        if (c.needsRoot && geteuid() != 0) continue;
        std::vector<std::string> args = {kLumo, "--headless", "--csv", dir + "/out.csv"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::filesystem::remove(dir + "/out.csv");
        pid_t pid = StartChild(args, dir + "/o", dir + "/e");
        EXPECT_EQ(Finish(pid, 20000), 1) << c.line;
        std::string err = TestFileRead(dir + "/e");
        EXPECT_NE(err.find(c.line), std::string::npos) << err;
        EXPECT_FALSE(std::filesystem::exists(dir + "/out.csv")) << c.line;
    }
    close(busy);
}

// Live counting loses no packet under mixed traffic, with calculations and
// a refused filter in the set: every datagram sent is in the CSV, with no
// drop to explain a gap. Faults behind lost packets: a packet stamped a
// little before its predecessor set the counters' newest bin back, and the
// next packet cleared the bins it had filled; and an interval was written
// once the stored packets were judged, while packets captured in it could
// still be on their way from the kernel to the ring. Short runs here; the
// long form is bench/live_loss_bench.sh.
TEST_F(HeadlessTest, LiveCountsLoseNoPacketUnderMixedTraffic) {
    if (geteuid() != 0) GTEST_SKIP() << "capturing on lo needs root";
    if (access(kLumo.c_str(), X_OK) != 0) GTEST_SKIP() << "lumo is not built in this run (no Qt side)";
    std::ofstream(dir + "/mixed.fs", std::ios::binary)
        << "\"udp\",packets,,\r\n\"tcp.len > 0\",packets,,\r\n\"udp.port == 5555\",pps,,\r\n\"\",pps,,\r\n"
           "\"tcp\",sum(tcp.len),,\r\n\"\",avg(frame.time_delta),,\r\n\"tcp.bogus_field\",bps,,\r\n"
           "\"ip.src == 127.0.0.1 && udp\",byte,,\r\n";
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        UdpSink udp;
        TcpLoopback tcp;
        const std::string csv = dir + "/mixed" + std::to_string(run) + ".csv";
        const std::string filter = "udp port " + std::to_string(udp.port) + " or tcp port " + std::to_string(tcp.port);
        pid_t lumo = StartChild({kLumo, "--headless", "--interface", "lo", "--capture-filter", filter, "--filter-set",
                                 dir + "/mixed.fs", "--interval", "100000", "--csv", csv, "--duration", "4"},
                                dir + "/o", dir + "/e");
        ASSERT_TRUE(TestWaitFor([&] { return TestFileRead(csv).find('\n') != std::string::npos; }, 20000))
            << TestFileRead(dir + "/e");
        std::thread writes([&] { tcp.Trickle(50, 1000, 50); });
        SendUdp(udp.port, 250, 300, 10000);
        writes.join();
        EXPECT_EQ(Finish(lumo, 20000), 0) << TestFileRead(dir + "/e");
        // Every datagram is counted, or, on a machine so loaded that the
        // kernel dropped some, told as dropped: none goes unsaid.
        const uint64_t counted = CsvColumnSum(csv, "udp packets"), dropped = CsvColumnSum(csv, "dropped_packets");
        EXPECT_LE(counted, 250u);
        EXPECT_GE(counted + dropped, 250u) << "lost without a word";
        EXPECT_EQ(CsvColumnSum(csv, "ip.src == 127.0.0.1 && udp bytes"), counted * 342);
        if (dropped) fprintf(stderr, "run %d: the kernel dropped %llu packets\n", run, (unsigned long long)dropped);
    }
}

// --help and --version answer before anything graphical: without a display
// they print and exit 0 (fault: --help aborted with a Qt platform error, or
// opened the window when there was a display).
TEST_F(HeadlessTest, HelpAndVersionNeedNoDisplay) {
    if (access(kLumo.c_str(), X_OK) != 0) GTEST_SKIP() << "lumo is not built in this run (no Qt side)";
    for (const char* option : {"--help", "--version"}) {
        pid_t pid = StartChild({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=xcb", kLumo, option},
                               dir + "/o", dir + "/e");
        EXPECT_EQ(Finish(pid, 10000), 0) << option << ": " << TestFileRead(dir + "/e");
        EXPECT_EQ(TestFileRead(dir + "/o").rfind(option == std::string("--help") ? "usage: lumo" : "lumo ", 0), 0u)
            << TestFileRead(dir + "/o");
    }
}

// ---------------------------------------------------------------- rights

// The programs as a user installs them: lumo, its judge and the capture
// helper in a folder of their own that user nobody may read, with a data
// folder nobody owns; the helper given the rights when asked.
struct UserInstall {
    std::string dir;
    explicit UserInstall(bool rights) {
        char name[] = "/tmp/lumo_rights.XXXXXX";
        dir = mkdtemp(name) ? name : "";
        chmod(dir.c_str(), 0755);
        for (const char* program : {"lumo", "lumo_judge", "lumo_capture"}) {
            std::filesystem::copy_file(std::string(LUMO_BIN_DIR) + "/" + program, dir + "/" + program);
        }
        if (rights)
            rightsGiven = system(("setcap cap_net_raw,cap_net_admin+eip " + dir + "/lumo_capture").c_str()) == 0;
        std::filesystem::create_directory(dir + "/home");
        std::ofstream(dir + "/home/lumo.ini") << "[Lumo]\none_pass=1\njudges=2\n";
        if (chown((dir + "/home").c_str(), 65534, 65534) != 0 || chown((dir + "/home/lumo.ini").c_str(), 65534, 65534))
            dir.clear();
    }
    ~UserInstall() {
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
    // lumo --headless as nobody, counting `filter` on lo into home/out.csv;
    // setprivRights are setpriv's options for the capabilities it starts with.
    // The capture filter keeps the other tests' traffic on lo out.
    pid_t StartLumo(const std::vector<std::string>& setprivRights, const std::string& filter,
                    const std::string& captureFilter = "udp") {
        std::ofstream(dir + "/home/set.fs", std::ios::binary) << "\"" << filter << "\",packet,,\r\n";
        std::vector<std::string> args = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        args.insert(args.end(), setprivRights.begin(), setprivRights.end());
        args.insert(args.end(), {dir + "/lumo", "--headless", "--interface", "lo", "--filter-set", dir + "/home/set.fs",
                                 "--capture-filter", captureFilter, "--csv", dir + "/home/out.csv"});
        setenv("LUMO_HOME", (dir + "/home").c_str(), 1);
        pid_t pid = StartChild(args, dir + "/home/o", dir + "/home/e");
        return pid;
    }
    std::string Err() const { return TestFileRead(dir + "/home/e"); }
    bool rightsGiven = false;
};

// The children of pid, by name.
std::vector<std::pair<pid_t, std::string>> Children(pid_t parent) {
    std::vector<std::pair<pid_t, std::string>> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = TestFileRead(entry.path().string() + "/stat");
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        if (atoi(stat.c_str() + close + 4) == parent) {
            found.push_back({atoi(name.c_str()), stat.substr(open + 1, close - open - 1)});
        }
    }
    return found;
}

// A status line's value ("CapEff", ...) of process pid.
std::string StatusOf(pid_t pid, const std::string& key) {
    const std::string status = TestFileRead("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("\n" + key + ":\t");
    if (at == std::string::npos) return "";
    at += key.size() + 3;
    return status.substr(at, status.find('\n', at) - at);
}

// Once lumo runs with its two judges and the helper (which has opened lo
// and given up its rights), none of them holds a capability, and the judges
// run fenced in.
void ExpectNoRights(pid_t lumo) {
    std::vector<std::pair<pid_t, std::string>> children;
    ASSERT_TRUE(TestWaitFor(
        [&] {
            children = Children(lumo);
            int fenced = 0, helpers = 0;
            for (const auto& [pid, name] : children) {
                fenced += name == "lumo_judge" && StatusOf(pid, "Seccomp") == "2";
                helpers += name == "lumo_capture" && StatusOf(pid, "NoNewPrivs") == "1";
            }
            return fenced == 2 && helpers == 1;
        },
        30000))
        << children.size() << " children";
    children.push_back({lumo, "lumo"});
    for (const auto& [pid, name] : children) {
        SCOPED_TRACE(name);
        for (const char* set : {"CapPrm", "CapEff", "CapAmb", "CapInh"}) {
            EXPECT_EQ(StatusOf(pid, set), "0000000000000000") << set;
        }
        if (name != "lumo") {
            EXPECT_EQ(StatusOf(pid, "NoNewPrivs"), "1");
        }
    }
}

// Only lumo_capture holds the right to capture, and gives it up once lo is
// open: run as user nobody, with the rights on the helper alone, or with
// ambient capabilities handed to lumo itself (as a service unit could),
// lumo counts exactly what was sent while neither it nor a judge holds a
// capability. Without the rights it says how to grant them. The helper
// killed under it: lumo says so, keeps what it counted and exits 1.
TEST_F(HeadlessTest, OnlyTheCaptureHelperHoldsTheRightsAndGivesThemUp) {
    if (geteuid() != 0) GTEST_SKIP() << "setting capabilities and changing user need root";
    if (access(kLumo.c_str(), X_OK) != 0) GTEST_SKIP() << "lumo is not built in this run (no Qt side)";
    if (system("command -v setpriv >/dev/null && command -v setcap >/dev/null") != 0)
        GTEST_SKIP() << "setpriv (util-linux) or setcap (libcap2-bin) is missing";
    {
        UserInstall plain(false);
        ASSERT_FALSE(plain.dir.empty());
        pid_t lumo = plain.StartLumo({"--inh-caps=-all"}, "udp");
        EXPECT_EQ(Finish(lumo, 20000), 1);
        EXPECT_NE(plain.Err().find("sudo setcap cap_net_raw,cap_net_admin+eip " + plain.dir + "/lumo_capture"),
                  std::string::npos)
            << plain.Err();
    }
    UserInstall user(true);
    ASSERT_TRUE(user.rightsGiven) << "setcap failed (a file system without extended attributes?)";
    UdpSink sink;
    const std::string filter = "udp.dstport == " + std::to_string(sink.port);
    const std::string column = filter + " packets";
    {
        pid_t lumo = user.StartLumo({"--inh-caps=-all"}, filter, "udp dst port " + std::to_string(sink.port));
        ExpectNoRights(lumo);
        SendUdp(sink.port, 300, 100, 100);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(lumo, SIGTERM);
        EXPECT_EQ(Finish(lumo, 20000), 0) << user.Err();
        EXPECT_EQ(CsvColumnSum(user.dir + "/home/out.csv", column), 300u) << user.Err();
    }
    {
        pid_t lumo = user.StartLumo({"--inh-caps=+net_raw,+net_admin", "--ambient-caps=+net_raw,+net_admin"}, filter,
                                    "udp dst port " + std::to_string(sink.port));
        ExpectNoRights(lumo);
        SendUdp(sink.port, 200, 100, 100);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        for (const auto& [pid, name] : Children(lumo)) {
            if (name == "lumo_capture") kill(pid, SIGKILL);
        }
        EXPECT_EQ(Finish(lumo, 20000), 1);
        EXPECT_NE(user.Err().find("lumo: the capture has ended: lumo_capture was killed (signal 9, Killed)"),
                  std::string::npos)
            << user.Err();
        EXPECT_EQ(CsvColumnSum(user.dir + "/home/out.csv", column), 200u) << user.Err();
    }
    setenv("LUMO_HOME", dir.c_str(), 1);
}

}  // namespace
