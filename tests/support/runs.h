// SPDX-License-Identifier: GPL-2.0-or-later
// runs.h - running a program the way the live tests and benches do, and
// reading the CSV it wrote. Header only: the benches include it too.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Starts args (args[0] looked up on PATH) in a process group of its own,
// standard output into out and standard error into err. Returns its pid.
inline pid_t StartChild(const std::vector<std::string>& args, const std::string& out, const std::string& err) {
    fflush(nullptr);  // the child's freopen would write this process's buffered lines again
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        FILE* o = freopen(out.c_str(), "w", stdout);
        FILE* e = freopen(err.c_str(), "w", stderr);
        (void)o;
        (void)e;
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// The sum of the CSV's column called name over its lines (0 without one).
inline uint64_t CsvColumnSum(const std::string& csv, const std::string& name) {
    std::ifstream in(csv);
    std::string first;
    std::getline(in, first);
    size_t column = 0, at = 0;
    bool found = false;
    for (size_t i = 0; at <= first.size(); ++i) {
        size_t comma = first.find(',', at);
        std::string cell = first.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (cell == name) {
            column = i;
            found = true;
        }
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    uint64_t sum = 0;
    for (std::string line; found && std::getline(in, line);) {
        size_t from = 0;
        for (size_t i = 0; i < column; ++i) from = line.find(',', from) + 1;
        sum += strtoull(line.c_str() + from, nullptr, 10);
    }
    return sum;
}

// The records in a pcap file that tcpdump may still be writing; a record cut
// short at the end is not counted.
inline uint64_t PcapRecordCount(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 24) return 0;
    uint32_t magic = 0;
    memcpy(&magic, bytes.data(), 4);
    const bool swapped = magic == 0xd4c3b2a1 || magic == 0x4d3cb2a1;
    uint64_t count = 0;
    for (size_t at = 24; at + 16 <= bytes.size(); ++count) {
        uint32_t caplen = 0;
        memcpy(&caplen, bytes.data() + at + 8, 4);
        if (swapped) caplen = __builtin_bswap32(caplen);
        if (bytes.size() - at - 16 < caplen) break;
        at += 16 + caplen;
    }
    return count;
}

// tcpdump on lo writing every packet as it comes. Without --immediate-mode a
// packet waits in the kernel's ring until its block fills or times out, and
// SIGINT throws that block away: the reference then misses the last packets.
inline pid_t StartTcpdump(const std::string& filter, const std::string& file, const std::string& err) {
    return StartChild({"tcpdump", "-i", "lo", "-n", "-U", "--immediate-mode", "-B", "8192", "-w", file, filter},
                      "/dev/null", err);
}

// Stops tcpdump once its file holds at least `least` packets and has not
// grown for a second (at most timeoutMs).
inline void StopTcpdump(pid_t dump, const std::string& file, uint64_t least, int timeoutMs) {
    uint64_t last = PcapRecordCount(file);
    int still = 0;
    for (int waited = 0; waited < timeoutMs && (last < least || still < 1000); waited += 100) {
        usleep(100000);
        const uint64_t now = PcapRecordCount(file);
        still = now == last ? still + 100 : 0;
        last = now;
    }
    kill(dump, SIGINT);
    waitpid(dump, nullptr, 0);
}
