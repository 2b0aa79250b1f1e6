// SPDX-License-Identifier: GPL-2.0-or-later
// savepackets_test.cpp - lumo_offline --save-packets against tshark's own
// selection of the same file, and what a save leaves when it cannot save
// (the save run in this process; lumo_judge writes the file).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <cstdlib>
#include <string>
#include <vector>

#include "offline/export.h"
#include "offline/savepackets.h"
#include "pipeline/packetsave.h"
#include "platform/platform.h"
#include "tests/support/offline_support.h"
#include "tests/support/pipeline_packets.h"
#include "tools/capgen/capgen.h"

namespace {

// lumo_offline's save run with these options (its words on standard
// error into said), in this process: lumo_judge from the build.
int Lumo(const std::string& dir, const std::string& options, std::string* said = nullptr) {
    setenv("LUMO_HOME", dir.c_str(), 1);
    PlatformSetProgramFolder(LUMO_BIN_DIR);
    std::vector<std::string> words{"lumo_offline"};
    std::string word;
    bool quoted = false;
    for (char c : options + " ") {
        if (c == '\'') {
            quoted = !quoted;
        } else if (c == ' ' && !quoted) {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    static OfflineArgs args;
    char error[kErrorLen];
    testing::internal::CaptureStderr();
    int rc = 1;
    if (OfflineArgsParse(static_cast<int>(argv.size()), argv.data(), &args, error)) {
        rc = args.talkersPath[0] ? OfflineTalkersRun(&args) : OfflineSaveRun(&args);
    } else {
        fprintf(stderr, "lumo_offline: %s\n", error);
    }
    const std::string text = testing::internal::GetCapturedStderr();
    if (said) *said = text;
    PlatformSetProgramFolder(nullptr);
    unsetenv("LUMO_HOME");
    return rc;
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

TEST(SavePackets, TheRangeAndFilterSelectWhatTsharkSelects) {
    const std::string dir = OfflineScratchDir("save");
    std::string set = dir + "/set.fs";
    OfflineRunCommand("printf '\"udp\",packet,,\\r\\n\"tcp.len > 100 || frame contains \"\"ABC\"\"\",bps,,\\r\\n' > " +
                          OfflineShellQuote(set),
                      nullptr);
    for (int format : {CapGenPcap, CapGenPcapng}) {
        CapGenMixedParams p;
        CapGenMixedDefaults(&p);
        p.packets = 3000;
        p.outOfOrderEvery = 9;  // the range is of each packet's own time, not of its place
        const std::string file = dir + "/in" + std::to_string(format);
        ASSERT_EQ(CapGenMixed(file.c_str(), format, &p), 1);
        const struct {
            const char *from, *to;
            int match;
            const char* filter;
        } cases[] = {{"0.5", "1.25", 0, ""},
                     {"0.2", "2.000000001", 1, "udp"},
                     {"0", "1", 2, "tcp.len > 100 || frame contains \"ABC\""}};
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.from) + ".." + c.to + " match " + std::to_string(c.match));
            const std::string ours = dir + "/ours.pcapng", theirs = dir + "/theirs.pcapng";
            std::string said;
            ASSERT_EQ(Lumo(dir,
                           "--filter-set " + OfflineShellQuote(set) + " --from " + c.from + " --to " + c.to +
                               (c.match ? " --match " + std::to_string(c.match) : std::string()) + " --save-packets " +
                               OfflineShellQuote(ours) + " " + OfflineShellQuote(file),
                           &said),
                      0)
                << said;
            std::string filter = std::string("frame.time_relative >= ") + c.from + " && frame.time_relative < " + c.to;
            if (c.filter[0]) filter += std::string(" && (") + c.filter + ")";
            ASSERT_EQ(OfflineRunCommand("tshark -n -r " + OfflineShellQuote(file) + " -Y " + OfflineShellQuote(filter) +
                                            " -w " + OfflineShellQuote(theirs) + " 2>/dev/null",
                                        nullptr),
                      0);
            const std::string want = OfflineTsharkPackets(theirs, "");
            EXPECT_GT(want.size(), 100u);
            EXPECT_EQ(OfflineTsharkPackets(ours, ""), want);
        }
    }
}

TEST(SavePackets, NothingIsWrittenWhenNothingCanBeSaved) {
    const std::string dir = OfflineScratchDir("save-bad");
    CapGenMixedParams p;
    CapGenMixedDefaults(&p);
    p.packets = 200;
    const std::string file = dir + "/in.pcap", out = dir + "/out.pcapng";
    ASSERT_EQ(CapGenMixed(file.c_str(), CapGenPcap, &p), 1);
    std::string said;
    const struct {
        std::string options, says;
    } cases[] = {
        {"--from 500 --to 600", "no packet lies in that range"},
        {"--from 2 --to 1", "--from must come before --to"},
        {"--from 1", "--save-packets needs --from and --to"},
        {"--from 0 --to 1 --match 2", "--match 2: the filter set holds 0 filters"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Lumo(dir, c.options + " --save-packets " + out + " " + file, &said), 1) << c.options;
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_FALSE(Exists(out)) << c.options;
    }
    // a "folder" that is a file (root writes any folder), and one that is not there
    for (const std::string& to : {file + "/out.pcapng", dir + "/none/out.pcapng"}) {
        EXPECT_EQ(Lumo(dir, "--from 0 --to 1 --save-packets " + to + " " + file, &said), 1);
        EXPECT_NE(said.find("cannot write " + to), std::string::npos) << said;
    }
    std::string left;
    OfflineRunCommand("ls " + OfflineShellQuote(dir), &left);
    EXPECT_EQ(left.find(".part"), std::string::npos) << left;  // no half-written file
}

// --export-talkers: each interval's ten pairs with the most bytes, as
// tshark's outer addresses of the same packets add up (both directions
// together, frames without IP left out).
TEST(SavePackets, TalkersOfEachIntervalAreTsharksPairsAddedUp) {
    const std::string dir = OfflineScratchDir("talkers");
    std::vector<PipelineTestPacket> packets = PipelineTestMakeConversations(30, 5);
    for (PipelineTestPacket& p : PipelineTestMakePackets(400, 9)) packets.push_back(p);  // ARP among them
    std::stable_sort(packets.begin(), packets.end(), [](const PipelineTestPacket& a, const PipelineTestPacket& b) {
        return PipelineTestUsec(a.header) < PipelineTestUsec(b.header);
    });
    const std::string file = dir + "/in.pcap", out = dir + "/talkers.csv";
    ASSERT_TRUE(PipelineTestWritePcap(file, packets));
    const int64_t interval = 250000;
    std::string said;
    ASSERT_EQ(Lumo(dir, "--interval 250000 --export-talkers " + out + " " + file, &said), 0) << said;

    // the reference: tshark's outer addresses per frame, added up per interval
    std::string fields;
    ASSERT_EQ(OfflineRunCommand("tshark -n -r " + OfflineShellQuote(file) +
                                    " -T fields -E occurrence=f -e frame.time_relative -e frame.len -e ip.src -e "
                                    "ip.dst -e ipv6.src -e ipv6.dst 2>/dev/null",
                                &fields),
              0);
    struct Sum {
        uint64_t packets = 0, bytes = 0;
    };
    std::map<int64_t, std::map<std::string, Sum>> bins;
    std::istringstream lines(fields);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::istringstream cells(line);
        for (std::string c; std::getline(cells, c, '\t');) f.push_back(c);
        f.resize(6);
        std::string a = f[2].empty() ? f[4] : f[2], b = f[2].empty() ? f[5] : f[3];
        if (a.empty()) continue;
        // the lower address first, as bytes: for these IPv4 pairs the numbers' order
        in_addr x{}, y{};
        inet_pton(AF_INET, a.c_str(), &x);
        inet_pton(AF_INET, b.c_str(), &y);
        if (memcmp(&x, &y, 4) > 0) std::swap(a, b);
        const std::string pair = a + " <-> " + b;
        const long long seconds = atoll(f[0].c_str());
        const long long nanos = atoll(f[0].substr(f[0].find('.') + 1).c_str());
        const int64_t us = (seconds * 1000000000 + nanos) / 1000;
        Sum& s = bins[us / interval * interval][pair];
        s.packets += 1;
        s.bytes += strtoull(f[1].c_str(), nullptr, 10);
    }
    std::string want = "interval_start_us,pair,packets,bytes\n";
    for (const auto& [start, pairs] : bins) {
        std::vector<std::pair<std::string, Sum>> top(pairs.begin(), pairs.end());
        std::sort(top.begin(), top.end(), [](const auto& l, const auto& r) {
            if (l.second.bytes != r.second.bytes) return l.second.bytes > r.second.bytes;
            if (l.second.packets != r.second.packets) return l.second.packets > r.second.packets;
            return l.first < r.first;
        });
        if (top.size() > 10) top.resize(10);
        for (const auto& [pair, s] : top) {
            want += std::to_string(start) + "," + pair + "," + std::to_string(s.packets) + "," +
                    std::to_string(s.bytes) + "\n";
        }
    }
    EXPECT_GT(bins.size(), 3u);
    std::ifstream in(out);
    const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, want);
    // a file cut short: the talkers of the packets before, exit 2 with the reason
    OfflineRunCommand("head -c 20000 " + OfflineShellQuote(file) + " > " + OfflineShellQuote(dir + "/cut.pcap"),
                      nullptr);
    EXPECT_EQ(Lumo(dir, "--export-talkers " + out + " " + dir + "/cut.pcap", &said), 2) << said;
    EXPECT_NE(said.find("cut short"), std::string::npos) << said;
    EXPECT_GT(std::filesystem::file_size(out), 40u);
}

}  // namespace
