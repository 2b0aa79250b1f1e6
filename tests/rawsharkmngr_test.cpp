// SPDX-License-Identifier: GPL-2.0-or-later
// One rawshark per filter: the command line, rawshark's lines fed in any
// split, and real rawshark processes checked against tshark on the same
// records.
//
//   command      designed text, argv, -N letters, preferences
//   lines        verdicts, CR LF / LF, splits, messages, garbage, long lines
//   processes    live counts through the pipeline and offline verdicts
//                against tshark, rejected, killed and stopped filters, a
//                missing executable, teardown bookkeeping
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/livepipeline.h"
#include "pipeline/rawsharkcommand.h"
#include "pipeline/rawsharklines.h"
#include "pipeline/rawsharkmngr.h"
#include "platform/platform.h"
#include "support/offline_support.h"
#include "support/pipeline_packets.h"
#include "support/wait.h"

namespace {

using Clock = std::chrono::steady_clock;

RawsharkBlock Rawshark(const char* path = "/usr/bin/rawshark") {
    RawsharkBlock b{};
    snprintf(b.rawsharkPath, sizeof b.rawsharkPath, "%s", path);
    return b;
}

FilterEntry Filter(const char* text) {
    FilterEntry e{};
    snprintf(e.filterText, sizeof e.filterText, "%s", text);
    e.unit = 1;
    return e;
}

std::vector<std::string> Args(const RawsharkCommand& c) {
    std::vector<std::string> v;
    for (int i = 0; i < c.argc; ++i) v.push_back(c.argv[i]);
    EXPECT_EQ(c.argv[c.argc], nullptr);
    return v;
}

// Every test has its own data folder (no preferences file unless the test
// writes one).
class RawsharkMngrTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = PipelineTestTempDir("rawsharkmngr");
        setenv("LUMO_HOME", home_.c_str(), 1);
        // ThreadSanitizer starts a thread of its own at the first thread
        // creation; one made here keeps it out of the thread counts below.
        std::thread([] {}).join();
    }
    void TearDown() override { unsetenv("LUMO_HOME"); }
    void WritePreferences(const std::string& text) { ASSERT_TRUE(TestFileWriteRaw(home_ + "/preferences", text)); }
    static bool TestFileWriteRaw(const std::string& path, const std::string& text) {
        FILE* f = fopen(path.c_str(), "wb");
        if (!f) return false;
        fwrite(text.data(), 1, text.size(), f);
        return fclose(f) == 0;
    }
    std::string home_;
};

// ---------------------------------------------------------------- command

TEST_F(RawsharkMngrTest, CommandLineAsDesignedWithoutLetterC) {
    auto c = std::make_unique<RawsharkCommand>();
    RawsharkBlock b = Rawshark();
    b.macResolution = b.networkResolution = b.transportResolution = b.concurrentDns = 1;
    ASSERT_EQ(RawsharkCommandBuild(&b, 1, "tcp", c.get()), 1);
    EXPECT_STREQ(c->text, "/usr/bin/rawshark -d encap:1 -l -r - -n -N mnt -R \"tcp\" ");
    EXPECT_EQ(Args(*c), (std::vector<std::string>{"/usr/bin/rawshark", "-d", "encap:1", "-l", "-r", "-", "-n", "-N",
                                                  "mnt", "-R", "tcp"}));

    b.macResolution = b.networkResolution = b.transportResolution = 0;
    ASSERT_EQ(RawsharkCommandBuild(&b, 113, "udp", c.get()), 1);
    EXPECT_STREQ(c->text, "/usr/bin/rawshark -d encap:113 -l -r - -n  -R \"udp\" ");
    // Only concurrent DNS on: no "-N" at all, or rawshark would eat "-R".
    EXPECT_EQ(Args(*c),
              (std::vector<std::string>{"/usr/bin/rawshark", "-d", "encap:113", "-l", "-r", "-", "-n", "-R", "udp"}));

    b.networkResolution = 1;
    ASSERT_EQ(RawsharkCommandBuild(&b, 1, "", c.get()), 1);
    EXPECT_STREQ(c->text, "/usr/bin/rawshark -d encap:1 -l -r - -n -N n ");
    EXPECT_EQ(c->argc, 9);
}

TEST_F(RawsharkMngrTest, PreferenceLinesBecomeOptionsOrAreDropped) {
    auto c = std::make_unique<RawsharkCommand>();
    RawsharkBlock b = Rawshark();
    ASSERT_EQ(RawsharkCommandBuild(&b, 1, "", c.get()), 1);
    EXPECT_EQ(RawsharkCommandAppendPreferenceLine(c.get(), "\t tcp.try_heuristic_first: TRUE  # comment\r\n"), 1);
    EXPECT_EQ(RawsharkCommandAppendPreferenceLine(c.get(), "gui.title: \"quoted\"\n"), 0);
    EXPECT_EQ(RawsharkCommandAppendPreferenceLine(c.get(), "no colon here\n"), 0);
    EXPECT_EQ(RawsharkCommandAppendPreferenceLine(c.get(), "# name: in a comment\n"), 0);
    EXPECT_EQ(RawsharkCommandAppendPreferenceLine(c.get(), "\n"), 0);
    EXPECT_EQ(RawsharkCommandAppendPreferenceLine(c.get(), "a:\x01\x7f\xe9z\n"), 1);
    EXPECT_STREQ(c->text,
                 "/usr/bin/rawshark -d encap:1 -l -r - -n   -o \"tcp.try_heuristic_first: TRUE\"  "
                 "-o \"a: \x7f z\" ");
    std::vector<std::string> args = Args(*c);
    ASSERT_EQ(args.size(), 11u);
    EXPECT_EQ(args[7], "-o");
    EXPECT_EQ(args[8], "tcp.try_heuristic_first: TRUE");
    EXPECT_EQ(args[10], "a: \x7f z");

    // From the file in the data folder; a 300-character line arrives as a
    // 255-character piece and the rest, each a line of its own.
    std::string longLine = "x.y:" + std::string(251, 'a') + "b:c" + std::string(42, 'd') + "\n";
    WritePreferences("p.one: 1\nskip me\r\n" + longLine + "p.two: a b\n");
    ASSERT_EQ(RawsharkCommandBuild(&b, 1, "", c.get()), 1);
    EXPECT_EQ(RawsharkCommandAppendPreferences(c.get()), 4);
    args = Args(*c);
    ASSERT_EQ(args.size(), 15u);
    EXPECT_EQ(args[8], "p.one: 1");
    EXPECT_EQ(args[10], "x.y:" + std::string(251, 'a'));
    EXPECT_EQ(args[12], "b:c" + std::string(42, 'd'));
    EXPECT_EQ(args[14], "p.two: a b");
}

// ---------------------------------------------------------------- lines

// rawshark's output as its reader takes it: the verdicts in order and the
// last message.
struct ParsedOutput {
    RawsharkLines lines{};
    std::string verdicts;
    std::string message;
    static void Verdict(void* context, int matched) { static_cast<ParsedOutput*>(context)->verdicts += "01"[matched]; }
    static void Message(void* context, const char* text, int length) {
        static_cast<ParsedOutput*>(context)->message.assign(text, static_cast<size_t>(length));
    }
    // Hands `text` over in reads of the given sizes (the last size repeats).
    void Feed(const std::string& text, std::vector<int> reads = {1024}) {
        const RawsharkLinesHandler handler{this, Verdict, Message};
        size_t at = 0, r = 0;
        while (at < text.size()) {
            int room = kRawsharkBufferSize - lines.fill;
            int n = reads[r < reads.size() ? r : reads.size() - 1];
            ++r;
            if (n > room) n = room;
            if (static_cast<size_t>(n) > text.size() - at) n = static_cast<int>(text.size() - at);
            memcpy(lines.buffer + lines.fill, text.data() + at, static_cast<size_t>(n));
            at += static_cast<size_t>(n);
            RawsharkLinesTakeRead(&lines, n, &handler);
        }
    }
};

TEST_F(RawsharkMngrTest, VerdictLinesWithLfOrCrLfApplyInOrder) {
    ParsedOutput p;
    p.Feed("\n1 1 -\n2 0 -\r\n3 1 -\r\n4 0 -\n5 1 -\n");
    EXPECT_EQ(p.verdicts, "10101");
    EXPECT_EQ(p.lines.fill, 0);
    // Nothing complete: nothing consumed.
    const RawsharkLinesHandler handler{&p, ParsedOutput::Verdict, ParsedOutput::Message};
    EXPECT_EQ(RawsharkLinesParse(&p.lines, "6 1 -", 5, &handler), 0);
}

TEST_F(RawsharkMngrTest, VerdictSplitAcrossReadsCountsOnce) {
    const std::string out = "\n1 1 -\r\n2 0 -\n3 1 -\nrawshark: note\r\n4 1 -\n";
    for (size_t split = 1; split < out.size(); ++split) {
        ParsedOutput p;
        p.Feed(out, {static_cast<int>(split), 1024});
        ASSERT_EQ(p.verdicts, "1011") << split;
        ASSERT_EQ(p.message, "rawshark: note") << split;
    }
    ParsedOutput bytewise;
    bytewise.Feed(out, {1});
    EXPECT_EQ(bytewise.verdicts, "1011");
}

TEST_F(RawsharkMngrTest, RawsharkLineReplacesMessageAndCountsNothing) {
    ParsedOutput p;
    p.Feed("rawshark: first\n1 1 -\nrawshark: second -\r\n2 1 -\n");
    EXPECT_EQ(p.message, "rawshark: second -");  // a message, even ending in '-'
    EXPECT_EQ(p.verdicts, "11");
    std::string longMessage = "rawshark: " + std::string(400, 'e');
    p.Feed(longMessage + "\n");
    EXPECT_EQ(p.message, longMessage);
}

TEST_F(RawsharkMngrTest, GarbageIsIgnoredAndLaterVerdictsKeepTheirOrder) {
    ParsedOutput p;
    p.Feed("hello\n-\n1 -\n\r\nRawshark: no\n1 1 -\nWARNING something 0\n2 0 -\n3 1 -\n4 1 -\n");
    EXPECT_EQ(p.verdicts, "1011");
    EXPECT_EQ(p.message, "");
}

// Fault: a line longer than the 1024-byte buffer stalled the reader for good
// and every later verdict of the filter was lost.
TEST_F(RawsharkMngrTest, LinesLongerThanTheBufferDoNotStopLaterVerdicts) {
    ParsedOutput p;
    std::string garbage(3 * kRawsharkBufferSize, 'g');
    std::string message = "rawshark: " + std::string(2 * kRawsharkBufferSize, 'm') + " 1 -";
    p.Feed("1 1 -\n" + garbage + "\n" + message + "\r\n2 0 -\n" + garbage + " 3 1 -\n4 1 -\n", {700});
    EXPECT_EQ(p.verdicts, "1011");  // the long line ending like a verdict is one
    EXPECT_EQ(p.message, message.substr(0, 255));
}

// ---------------------------------------------------------------- processes

// Verdicts and messages of an offline run, per filter, as a sink collects
// them (each filter's from its own reader thread).
struct Collected {
    std::mutex lock;
    std::vector<std::string> verdicts = std::vector<std::string>(FilterSetMax);
    std::vector<std::string> messages = std::vector<std::string>(FilterSetMax);
    std::vector<int> refused = std::vector<int>(FilterSetMax);
    static void Verdict(void* context, int f, int matched) {
        Collected* c = static_cast<Collected*>(context);
        std::lock_guard<std::mutex> hold(c->lock);
        c->verdicts[static_cast<size_t>(f)] += "01"[matched];
    }
    static void Message(void* context, int f, int refused, const char* text, int length) {
        Collected* c = static_cast<Collected*>(context);
        std::lock_guard<std::mutex> hold(c->lock);
        c->messages[static_cast<size_t>(f)].assign(text, static_cast<size_t>(length));
        c->refused[static_cast<size_t>(f)] |= refused;
    }
    RawsharkSink Sink() { return {this, Verdict, Message}; }
    size_t Decided(int f) {
        std::lock_guard<std::mutex> hold(lock);
        return verdicts[static_cast<size_t>(f)].size();
    }
    std::string Said(int f) {
        std::lock_guard<std::mutex> hold(lock);
        return messages[static_cast<size_t>(f)];
    }
};

// The live pipeline judging by one rawshark per filter, fed by the test
// instead of a capture.
struct LivePerFilter {
    LivePipeline p{};
    LivePerFilter() {
        char err[kErrorLen];
        EXPECT_EQ(LivePipelineInit(&p, 65536, 50000, err), 1) << err;
    }
    ~LivePerFilter() { LivePipelineFree(&p); }
    int Judge(const FilterEntry* filters, int count, RawsharkBlock b = Rawshark()) {
        char err[kErrorLen];
        return LivePipelineJudge(&p, &b, 1, filters, count, err);
    }
    void Feed(const std::vector<PipelineTestPacket>& packets, size_t from, size_t to) {
        for (size_t k = from; k < to; ++k) LivePipelinePacket(&p, &packets[k].header, packets[k].data.data());
    }
    uint64_t Cursor(int f) { return p.counter[f].cursor.load(); }
    uint64_t Matched(int f) { return p.counter[f].matchedPackets.load(); }
    std::string Message(int f) {
        char m[kSharedTextSize];
        LivePipelineMessage(&p, f, m);
        return m;
    }
};

// Three filters, the second empty: two rawsharks; the packets are fed while
// the reader threads count and another thread reads the counters as the
// graph does; the counts per bin equal tshark's on the same records.
TEST_F(RawsharkMngrTest, LiveCountsMatchTsharkWithTheSecondFilterEmpty) {
    const int kPackets = 3000;
    std::vector<PipelineTestPacket> packets = PipelineTestMakePackets(kPackets, 7);
    std::string pcap = home_ + "/live.pcap";
    ASSERT_TRUE(PipelineTestWritePcap(pcap, packets));
    const char* texts[3] = {"udp", "", "tcp.port == 80"};
    FilterEntry filters[3] = {Filter(texts[0]), Filter(texts[1]), Filter(texts[2])};
    int childrenBefore = PipelineTestChildren();
    {
        LivePerFilter live;
        ASSERT_EQ(live.Judge(filters, 3), 1);
        EXPECT_EQ(PipelineTestChildren(), childrenBefore + 2);

        std::atomic<bool> stop{false};
        std::thread graph([&] {
            std::vector<uint64_t> out(1920);
            while (!stop.load()) {
                int64_t now = PerfCounter();
                for (int n = 0; n < 3; ++n) {
                    SampleCounterRead(&live.p.counter[n], &live.p.ring, now, out.data(), out.data(), 1920);
                }
                SampleCounterRead(&live.p.ring.total, &live.p.ring, now, out.data(), nullptr, 1920);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        live.Feed(packets, 0, packets.size());
        bool done = TestWaitFor([&] { return live.Cursor(0) == kPackets && live.Cursor(2) == kPackets; }, 120000);
        stop = true;
        graph.join();
        ASSERT_TRUE(done) << live.Cursor(0) << " " << live.Cursor(2);

        const int64_t origin = PipelineTestUsec(packets[0].header);
        const int64_t lastBin = (PipelineTestUsec(packets.back().header) - origin) / 50000;
        int64_t first = 0;
        ASSERT_EQ(PacketRingFirstStamp(&live.p.ring, &first), 1);
        const int64_t now = first + lastBin * 50000 * 1000;  // "now" in the last packet's bin
        const int bins = static_cast<int>(lastBin + 1);
        for (int n = 0; n < 3; ++n) {
            PipelineTestExpected e = PipelineTestReference(pcap, texts[n], origin, 50000);
            EXPECT_EQ(live.Matched(n), e.packets) << texts[n];
            EXPECT_EQ(live.p.counter[n].matchedBytes.load(), e.bytes) << texts[n];
            std::vector<uint64_t> bytes(bins), counts(bins);
            SampleCounterRead(&live.p.counter[n], &live.p.ring, now, bytes.data(), counts.data(), bins);
            EXPECT_EQ(live.Message(n), "");
            for (int j = 0; j < bins; ++j) {
                auto it = e.bins.find(lastBin - j);
                uint64_t p = it == e.bins.end() ? 0 : it->second.first;
                uint64_t y = it == e.bins.end() ? 0 : it->second.second;
                ASSERT_EQ(counts[j], p) << texts[n] << " bin " << lastBin - j;
                ASSERT_EQ(bytes[j], y) << texts[n] << " bin " << lastBin - j;
            }
        }
        EXPECT_GT(live.Matched(0), 0u);
    }
    EXPECT_EQ(PipelineTestChildren(), childrenBefore);
}

// The offline program: each filter's verdicts, in packet order, are
// tshark's; a 70000-byte packet and shell characters in a filter and a
// preference reach rawshark as they are.
TEST_F(RawsharkMngrTest, OfflineVerdictsAreTsharksAndShellCharactersReachRawsharkUnchanged) {
    const std::string odd = "a;b $HOME `id` 'q' & |x";
    WritePreferences("gui.window_title: " + odd + " ; $(id) `id`\n");
    std::vector<PipelineTestPacket> packets = PipelineTestMakePackets(2500, 11);
    packets.push_back(PipelineTestUdpPacket(2000, 0, "xx" + odd + "yy"));
    packets.push_back(PipelineTestUdpPacket(2000, 1, "a;b $HOME `id`"));
    std::string pcap = home_ + "/offline.pcap";
    ASSERT_TRUE(PipelineTestWritePcap(pcap, packets));
    const std::string contains = "frame contains \"" + odd + "\"";
    const char* texts[5] = {"ip.dst == 10.0.1.3", "udp", "", "frame.len > 1000", contains.c_str()};
    FilterEntry filters[5];
    for (int f = 0; f < 5; ++f) filters[f] = Filter(texts[f]);
    RawsharkBlock b = Rawshark();
    Collected c;
    const RawsharkSink sink = c.Sink();
    char err[kErrorLen];
    RawsharkMngr* run = RawsharkMngrStart(&b, 1, filters, 5, &sink, err);
    ASSERT_NE(run, nullptr) << err;
    for (const PipelineTestPacket& p : packets) RawsharkMngrWritePacket(run, &p.header, p.data.data());
    RawsharkMngrEndInput(run);
    ASSERT_TRUE(TestWaitFor([&] { return RawsharkMngrAllEnded(run); }, 120000));
    RawsharkMngrStop(run);
    for (int f = 0; f < 4; ++f) {
        std::vector<PipelineTestMatch> matches;
        ASSERT_TRUE(PipelineTestTsharkMatches(pcap, texts[f], &matches));
        std::string expected(packets.size(), '0');
        // tshark lists the matches in packet order; packets are told apart by time
        size_t k = 0;
        for (const PipelineTestMatch& m : matches) {
            while (k < packets.size() && PipelineTestUsec(packets[k].header) != m.usec) ++k;
            ASSERT_LT(k, packets.size()) << texts[f];
            expected[k++] = '1';
        }
        EXPECT_EQ(c.verdicts[static_cast<size_t>(f)], expected) << texts[f];
        EXPECT_EQ(c.messages[static_cast<size_t>(f)], "") << texts[f];
    }
    // only the datagram that holds the odd text, as a shell would not have it
    EXPECT_EQ(c.verdicts[4], std::string(packets.size() - 2, '0') + "10");
    EXPECT_EQ(c.messages[4], "");
}

// A filter rawshark rejects ends at once with rawshark's line as its
// message and no counts; a rawshark killed mid-run freezes its filter; a
// stopped one is stopped after the bound and says so; every other filter
// keeps counting.
TEST_F(RawsharkMngrTest, RejectedKilledAndStoppedFiltersStopAloneAndOthersGoOn) {
    FilterEntry filters[5] = {Filter("udp"), Filter("tcp.bogus"), Filter(""), Filter("tcp"), Filter("arp or udp")};
    LivePerFilter live;
    ASSERT_EQ(live.Judge(filters, 5), 1);
    ASSERT_TRUE(TestWaitFor([&] { return RawsharkMngrEnded(live.p.rawshark, 1); }, 30000));
    EXPECT_EQ(live.Message(1), "rawshark: tcp.bogus is neither a field nor a protocol name.");

    std::vector<PipelineTestPacket> packets = PipelineTestMakePackets(4000, 3);
    live.Feed(packets, 0, 1000);
    ASSERT_TRUE(TestWaitFor([&] { return live.Cursor(3) == 1000 && live.Cursor(4) == 1000; }, 60000));
    // Killed from outside, as a crash would, and one stopped. Packets keep
    // coming at once: until its reader sees the end, writes to the killed
    // one fail with EPIPE (logged, never a signal); the stopped one holds
    // the packets up for the bound once.
    ASSERT_NE(live.p.rawshark, nullptr);
    EXPECT_FALSE(RawsharkMngrEnded(live.p.rawshark, 3));
    ASSERT_EQ(kill(RawsharkMngrProcessId(live.p.rawshark, 3), SIGKILL), 0);
    ASSERT_EQ(kill(RawsharkMngrProcessId(live.p.rawshark, 4), SIGSTOP), 0);
    live.Feed(packets, 1000, packets.size());
    ASSERT_TRUE(TestWaitFor([&] { return RawsharkMngrEnded(live.p.rawshark, 3); }, 30000));
    ASSERT_TRUE(TestWaitFor([&] { return RawsharkMngrEnded(live.p.rawshark, 4); }, 30000));
    ASSERT_TRUE(TestWaitFor([&] { return live.Cursor(0) == 4000; }, 60000));
    EXPECT_EQ(live.Cursor(1), 0u);
    EXPECT_EQ(live.Matched(2), 4000u);
    EXPECT_GE(live.Cursor(3), 1000u);
    EXPECT_LT(live.Cursor(3), 4000u);
    EXPECT_EQ(live.Message(3), "");
    EXPECT_EQ(live.Message(4), "rawshark not responding for 2 s, stopped");
    EXPECT_EQ(live.Message(0), "");
    // only the filter rawshark could not use is refused: the others counted
    EXPECT_EQ(LivePipelineRefused(&live.p, 1), RefusedFilter);
    for (int f : {0, 2, 3, 4}) EXPECT_EQ(LivePipelineRefused(&live.p, f), RefusedNone) << f;
    EXPECT_FALSE(LivePipelineJudging(&live.p));

    uint64_t expectUdp = 0;
    for (const PipelineTestPacket& p : packets) expectUdp += p.data.size() >= 24 && p.data[12] == 8 && p.data[23] == 17;
    EXPECT_EQ(live.Matched(0), expectUdp);
}

TEST_F(RawsharkMngrTest, MissingExecutableFailsAndLeavesNothingRunning) {
    int fds = PipelineTestOpenFds(), threads = PipelineTestThreads(), children = PipelineTestChildren();
    FilterEntry filters[3] = {Filter("udp"), Filter(""), Filter("tcp")};
    Collected c;
    const RawsharkSink sink = c.Sink();
    char err[kErrorLen];
    RawsharkBlock missing = Rawshark("/nonexistent/rawshark");
    EXPECT_EQ(RawsharkMngrStart(&missing, 1, filters, 3, &sink, err), nullptr);
    EXPECT_STREQ(err, "rawshark cannot be started: No such file or directory");
    RawsharkBlock empty = Rawshark("");
    EXPECT_EQ(RawsharkMngrStart(&empty, 1, filters, 3, &sink, err), nullptr);
    FilterEntry emptyFirst[2] = {Filter(""), Filter("udp")};
    EXPECT_EQ(RawsharkMngrStart(&missing, 1, emptyFirst, 2, &sink, err), nullptr);  // filter 0 taken, then released
    RawsharkBlock good = Rawshark();
    EXPECT_EQ(RawsharkMngrStart(&good, 1, filters, FilterSetMax + 1, &sink, err), nullptr);
    RawsharkMngr* none = RawsharkMngrStart(&good, 1, filters, 0, &sink, err);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(RawsharkMngrAllEnded(none), 1);
    RawsharkMngrStop(none);
    EXPECT_EQ(PipelineTestOpenFds(), fds);
    EXPECT_EQ(PipelineTestThreads(), threads);
    EXPECT_EQ(PipelineTestChildren(), children);
}

// Teardown right after a burst, with every rawshark busy and every reader
// mid-read, or with every reader ended already, returns promptly and leaves
// no process, thread or descriptor behind.
TEST_F(RawsharkMngrTest, TeardownUnderLoadOrAfterTheEndLeavesNothingBehind) {
    int fds = PipelineTestOpenFds(), threads = PipelineTestThreads(), children = PipelineTestChildren();
    std::vector<PipelineTestPacket> packets = PipelineTestMakePackets(4000, 9);
    FilterEntry filters[5] = {Filter("udp"), Filter("tcp"), Filter(""), Filter("arp"), Filter("ip")};
    FilterEntry refused[3] = {Filter("tcp.bogus"), Filter("udp.nonsense"), Filter("")};
    RawsharkBlock b = Rawshark();
    Collected c;
    const RawsharkSink sink = c.Sink();
    char err[kErrorLen];
    for (int round = 0; round < 2; ++round) {
        RawsharkMngr* run = RawsharkMngrStart(&b, 1, filters, 5, &sink, err);
        ASSERT_NE(run, nullptr) << err;
        EXPECT_EQ(PipelineTestChildren(), children + 4);
        EXPECT_EQ(PipelineTestThreads(), threads + 4);
        for (const PipelineTestPacket& p : packets) RawsharkMngrWritePacket(run, &p.header, p.data.data());
        auto start = Clock::now();
        RawsharkMngrStop(run);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
        EXPECT_EQ(PipelineTestOpenFds(), fds);
        EXPECT_EQ(PipelineTestThreads(), threads);
        EXPECT_EQ(PipelineTestChildren(), children);
    }
    RawsharkMngr* run = RawsharkMngrStart(&b, 1, refused, 3, &sink, err);
    ASSERT_NE(run, nullptr) << err;
    ASSERT_TRUE(TestWaitFor([&] { return RawsharkMngrEnded(run, 0) && RawsharkMngrEnded(run, 1); }, 30000));
    EXPECT_EQ(RawsharkMngrAllEnded(run), 1);
    auto start = Clock::now();
    RawsharkMngrStop(run);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
