// SPDX-License-Identifier: GPL-2.0-or-later
// runs.h - running a program the way the live tests and benches do, and
// reading the CSV it wrote. Header only: the benches include it too.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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
