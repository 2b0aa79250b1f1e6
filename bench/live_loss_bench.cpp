// SPDX-License-Identifier: GPL-2.0-or-later
// live_loss_bench.cpp - the long form of the live counting check: runs of
// lumo --headless on lo (LOSS_RUNS, default 5, of LOSS_SECONDS, default 12)
// with a set of calculations and a refused filter, while this process sends
// a 300-byte UDP datagram every 10 ms and writes 1000 bytes on a TCP
// connection every 50 ms, and tcpdump captures the same traffic beside it.
// Per run: datagrams sent against the CSV's udp column, tcpdump's packets
// against the CSV's all_packets, and the drops; the goal is every ratio
// 1.000 with no drop. Needs root and tcpdump.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/runs.h"
#include "tests/support/udp.h"

int main() {
    if (geteuid() != 0) {
        printf("live_loss: skipped: capturing on lo needs root\n");
        return 0;
    }
    const int runs = getenv("LOSS_RUNS") ? atoi(getenv("LOSS_RUNS")) : 5;
    const int seconds = getenv("LOSS_SECONDS") ? atoi(getenv("LOSS_SECONDS")) : 12;
    char home[] = "/tmp/lumo_loss.XXXXXX";
    if (!mkdtemp(home)) return 1;
    const std::string dir = home;
    std::ofstream(dir + "/set.fs", std::ios::binary)
        << "\"udp\",packets,,\r\n\"tcp.len > 0\",packets,,\r\n\"udp.port == 5555\",pps,,\r\n\"\",pps,,\r\n"
           "\"tcp\",sum(tcp.len),,\r\n\"\",avg(frame.time_delta),,\r\n\"tcp.bogus_field\",bps,,\r\n"
           "\"ip.src == 127.0.0.1 && udp\",byte,,\r\n";
    int exact = 0;
    printf("live loss: %d runs of %d s, UDP every 10 ms and TCP every 50 ms, 8 filters with calculations\n", runs,
           seconds);
    for (int run = 0; run < runs; ++run) {
        UdpSink udp;
        TcpLoopback tcp;
        const std::string filter = "udp port " + std::to_string(udp.port) + " or tcp port " + std::to_string(tcp.port);
        const std::string csv = dir + "/run.csv", seen = dir + "/seen.pcap";
        pid_t dump = StartTcpdump(filter, seen, dir + "/tcpdump.err");
        setenv("LUMO_HOME", home, 1);
        pid_t lumo = StartChild(
            {LUMO_BIN_DIR "/lumo", "--headless", "--interface", "lo", "--capture-filter", filter, "--filter-set",
             dir + "/set.fs", "--interval", "100000", "--csv", csv, "--duration", std::to_string(seconds + 4)},
            "/dev/null", dir + "/lumo.err");
        std::this_thread::sleep_for(std::chrono::seconds(2));
        std::thread writes([&] { tcp.Trickle(seconds * 20, 1000, 50); });
        const int sent = seconds * 100;
        SendUdp(udp.port, sent, 300, 10000);
        writes.join();
        int status = 0;
        waitpid(lumo, &status, 0);
        StopTcpdump(dump, seen, static_cast<uint64_t>(sent), 20000);
        const unsigned long long counted = CsvColumnSum(csv, "udp packets"), all = CsvColumnSum(csv, "all_packets");
        const unsigned long long dropped = CsvColumnSum(csv, "dropped_packets"), seenAll = PcapRecordCount(seen);
        const bool ok = counted == static_cast<unsigned long long>(sent) && all == seenAll && dropped == 0;
        exact += ok;
        printf("  run %d: udp %llu / %d sent = %.4f, all %llu / %llu tcpdump = %.4f, dropped %llu, exit %d%s\n",
               run + 1, counted, sent, static_cast<double>(counted) / sent, all, seenAll,
               seenAll ? static_cast<double>(all) / static_cast<double>(seenAll) : 0.0, dropped,
               WIFEXITED(status) ? WEXITSTATUS(status) : -1, ok ? "" : "  <- short");
    }
    printf("  exact runs: %d of %d (goal: all)\n", exact, runs);
    int ignored = system(("rm -rf " + dir).c_str());
    (void)ignored;
    return exact == runs ? 0 : 1;
}
