// SPDX-License-Identifier: GPL-2.0-or-later
// The judging module: lumo_judge's lines read at any split, how many judges
// a run gets, and real judges of a live stream (through the live pipeline)
// checked against tshark, alone and several, killed and stopped.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/livepipeline.h"
#include "pipeline/judgelines.h"
#include "pipeline/judges.h"
#include "platform/platform.h"
#include "support/offline_support.h"
#include "support/pipeline_packets.h"
#include "support/testdir.h"
#include "support/wait.h"

namespace {

FilterEntry Filter(const char* text) {
    FilterEntry e{};
    snprintf(e.filterText, sizeof e.filterText, "%s", text);
    e.unit = 1;
    return e;
}

// ---------------------------------------------------------------- lines

// A judge's output as its reader takes it: each line's kind and what it
// says, in order.
struct TakenLines {
    JudgeLineFormat format;
    std::vector<std::string> said;
    static int Take(void* context, const char* line, int size) {
        TakenLines* t = static_cast<TakenLines*>(context);
        JudgeLine l;
        std::string s;
        switch (JudgeLineParse(&t->format, line, size, &l)) {
            case JudgeLineRow:
                s = "row " + std::to_string(l.frame) + " " + std::to_string(l.secs) + "." + std::to_string(l.nsecs) +
                    " " + std::to_string(l.length) + " " +
                    std::string(l.verdicts, static_cast<size_t>(t->format.verdicts));
                for (int p = 0; p < t->format.verdicts; ++p) {
                    if (t->format.calcMask & (1u << p)) s += " " + std::to_string(l.cells[p].count);
                }
                break;
            case JudgeLineFilter: s = "filter " + std::to_string(l.position); break;
            case JudgeLineKindOf: s = "kind " + std::to_string(l.position) + " " + std::to_string(l.number); break;
            case JudgeLineSize: s = "size " + std::to_string(l.number); break;
            case JudgeLineEnd: s = "end " + std::to_string(l.number); break;
            case JudgeLineDamaged: s = "damaged " + std::string(l.text, static_cast<size_t>(l.textLength)); break;
            case JudgeLineNote: s = "note " + std::to_string(l.textLength); break;
            case JudgeLineIgnored: s = "ignored"; break;
            default: s = "other"; break;
        }
        t->said.push_back(s);
        return 1;
    }
};

// Feeds text through a pipe in writes of `split` bytes, each read whole
// before the next.
std::vector<std::string> Read(const JudgeLineFormat& format, const std::string& text, size_t split) {
    TakenLines taken{format, {}};
    JudgeOutput output{};
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_NONBLOCK), 0);
    for (size_t at = 0; at < text.size(); at += split) {
        size_t n = std::min(split, text.size() - at);
        EXPECT_EQ(write(fds[1], text.data() + at, n), static_cast<ssize_t>(n));
        while (JudgeOutputRead(&output, fds[0]) > 0) JudgeOutputTake(&output, TakenLines::Take, &taken);
    }
    close(fds[1]);
    close(fds[0]);
    JudgeOutputFree(&output);
    return taken.said;
}

TEST(JudgeLines, EveryShapeReadsTheSameAtAnySplitAndOtherLinesAreIgnored) {
    // three positions, the third with a field
    JudgeLineFormat stream{JudgeShapeStream, 3, 1u << 2};
    const std::string out =
        "lumo_judge: filter 2: bad\nlumo_judge: kind 3 time\n100 0\r\n011 2:10:3:7\n1\n1010 0\n1x0 0\n"
        "lumo_judge: filter 9: none\n110\nlumo_judge: note\n000 0 \n001 1:2\n";
    const std::vector<std::string> said = {"filter 1", "kind 2 3", "row 0 0.0 0 100 0", "row 0 0.0 0 011 2",
                                           "ignored",  "ignored",  "ignored",           "note 26",
                                           "ignored",  "note 16",  "ignored",           "ignored"};
    for (size_t split = 1; split < out.size(); ++split) ASSERT_EQ(Read(stream, out, split), said) << split;
    JudgeLineFormat numbered{JudgeShapeNumbered, 2, 0};
    EXPECT_EQ(Read(numbered, "7 10\n0 10\n10\n9223372036854775807 01\n18446744073709551615 01\n", 5),
              (std::vector<std::string>{"row 7 0.0 0 10", "ignored", "ignored", "row 9223372036854775807 0.0 0 01",
                                        "ignored"}));
    JudgeLineFormat record{JudgeShapeRecord, 1, 0};
    EXPECT_EQ(Read(record,
                   "lumo_judge: size 123\n-5 999999999 60 1\n5 1000000000 60 1\n5 0 4294967296 1\n"
                   "lumo_judge: end 1\nlumo_judge: damaged: bad block\n",
                   7),
              (std::vector<std::string>{"size 123", "row 0 -5.999999999 60 1", "ignored", "ignored", "end 1",
                                        "damaged bad block"}));
    JudgeLineFormat mark{JudgeShapeMark, 1, 0};
    EXPECT_EQ(Read(mark, "=3 1\n3 1\n=0 1\n", 2), (std::vector<std::string>{"row 3 0.0 0 1", "ignored", "ignored"}));
}

// Fault (kept): a line longer than the reader holds must not stall the
// lines after it; a judge's message that long keeps its start.
TEST(JudgeLines, LinesLongerThanTheBufferArePassedOver) {
    JudgeLineFormat format{JudgeShapeStream, 1, 0};
    const std::string garbage(kJudgeOutputSize + 100, '1');
    const std::string message = "lumo_judge: " + std::string(kJudgeOutputSize * 2, 'm');
    std::vector<std::string> said = Read(format, "1\n" + garbage + "\n" + message + "\n0\n", 65536);
    EXPECT_EQ(said,
              (std::vector<std::string>{"row 0 0.0 0 1", "note " + std::to_string(kJudgeLineKeep), "row 0 0.0 0 0"}));
}

// ---------------------------------------------------------------- count

TEST(JudgesCount, SettingOrCoresLessOneLiveEveryCoreForAFileOneWhenAFieldSpansConversations) {
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    FilterEntry filters[2] = {Filter("udp"), Filter("")};
    RawsharkBlock b{};
    char why[320];
    auto automatic = [](long n) { return static_cast<int>(n < 1 ? 1 : (n > 8 ? 8 : n)); };
    EXPECT_EQ(JudgesCount(&b, JudgesStream, filters, 2, why, sizeof why), automatic(cores - 1));
    EXPECT_EQ(JudgesCount(&b, JudgesFile, filters, 2, why, sizeof why), automatic(cores));
    EXPECT_STREQ(why, "");
    b.judges = 5;
    EXPECT_EQ(JudgesCount(&b, JudgesStream, filters, 2, why, sizeof why), 5);
    b.judges = 40;
    EXPECT_EQ(JudgesCount(&b, JudgesFile, filters, 2, why, sizeof why), 16);
    // nothing to dissect, or a field that depends on other conversations
    EXPECT_EQ(JudgesCount(&b, JudgesFile, &filters[1], 1, why, sizeof why), 1);
    filters[1] = Filter("tcp");
    filters[1].calc = CalcMax;
    snprintf(filters[1].calcField, sizeof filters[1].calcField, "frame.time_delta");
    EXPECT_EQ(JudgesCount(&b, JudgesStream, filters, 2, why, sizeof why), 1);
    EXPECT_NE(std::string(why).find("frame.time_delta: "), std::string::npos) << why;
}

// ---------------------------------------------------------------- live

// The live pipeline judging in one pass, fed by the test.
class JudgesLive : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = PipelineTestTempDir("judges");
        setenv("LUMO_HOME", home_.c_str(), 1);
        PlatformSetProgramFolder(LUMO_BIN_DIR);  // where lumo_judge is built
        char err[kErrorLen];
        ASSERT_EQ(LivePipelineInit(&p, 65536, 50000, err), 1) << err;
    }
    void TearDown() override {
        LivePipelineFree(&p);
        PlatformSetProgramFolder(nullptr);
        unsetenv("LUMO_HOME");
    }
    int Judge(const FilterEntry* filters, int count, int judges) {
        RawsharkBlock b{};
        b.onePass = 1;
        b.judges = judges;
        char err[kErrorLen];
        PacketRingReset(&p.ring);
        int ok = LivePipelineJudge(&p, &b, 1, filters, count, err);
        EXPECT_EQ(ok, 1) << err;
        return ok;
    }
    void Feed(const std::vector<PipelineTestPacket>& packets, size_t from, size_t to) {
        for (size_t k = from; k < to; ++k) LivePipelinePacket(&p, &packets[k].header, packets[k].data.data());
    }
    bool AllDecided(uint64_t packets) {
        return TestWaitFor(
            [&] {
                for (int f = 0; f < p.count; ++f) {
                    if (p.counter[f].cursor.load() != packets) return false;
                }
                return true;
            },
            120000);
    }
    std::string Message(int f) {
        char m[kSharedTextSize];
        LivePipelineMessage(&p, f, m);
        return m;
    }
    uint64_t Matched(int f) { return p.counter[f].matchedPackets.load(); }

    std::string home_;
    LivePipeline p{};
};

// One lumo_judge, or several, serve every filter that needs one: one
// child each, counts equal tshark's; the filter they refuse stays at zero
// with the judge's line as its message while every packet is decided.
TEST_F(JudgesLive, CountsMatchTsharkAndARefusedFilterStaysAtZero) {
    const int kPackets = 3000;
    std::vector<PipelineTestPacket> packets = PipelineTestMakePackets(kPackets, 13);
    std::string pcap = home_ + "/onepass.pcap";
    ASSERT_TRUE(PipelineTestWritePcap(pcap, packets));
    const char* texts[6] = {"udp", "", "tcp.bogus", "tcp.port == 80", "frame.len > 1000", "udp"};
    FilterEntry filters[6] = {Filter(texts[0]), Filter(texts[1]), Filter(texts[2]),
                              Filter(texts[3]), Filter(texts[4]), Filter(texts[5])};
    // a sum of a text field: its packets count, its value is refused
    filters[5].calc = CalcSum;
    snprintf(filters[5].calcField, sizeof filters[5].calcField, "http.host");
    int children = PipelineTestChildren();
    for (int judges : {1, 2, 3}) {
        SCOPED_TRACE(judges);
        ASSERT_EQ(Judge(filters, 6, judges), 1);
        EXPECT_EQ(JudgesProcesses(p.judges), judges);
        EXPECT_EQ(PipelineTestChildren(), children + judges);
        Feed(packets, 0, packets.size());
        ASSERT_TRUE(AllDecided(kPackets));
        for (int n : {0, 1, 3, 4, 5}) {
            PipelineTestExpected e = PipelineTestReference(pcap, texts[n], PipelineTestUsec(packets[0].header), 50000);
            EXPECT_EQ(Matched(n), e.packets) << texts[n];
            EXPECT_EQ(p.counter[n].matchedBytes.load(), e.bytes) << texts[n];
            if (n != 5) {
                EXPECT_EQ(Message(n), "") << texts[n];
            }
            EXPECT_EQ(LivePipelineRefused(&p, n), n == 5 ? RefusedCalc : RefusedNone) << n;
        }
        EXPECT_EQ(Message(5).rfind("http.host holds neither numbers", 0), 0u) << Message(5);
        EXPECT_EQ(LivePipelineRefused(&p, 2), RefusedFilter);
        EXPECT_EQ(Matched(2), 0u);
        // numbered as in the set, although the empty filter 2 has no judge
        EXPECT_EQ(Message(2), "lumo_judge: filter 3: tcp.bogus is neither a field nor a protocol name.");
        LivePipelineStop(&p);
        EXPECT_EQ(PipelineTestChildren(), children);
    }
}

// Several judges share real conversations (TCP analysis, DNS matching, IP
// fragments, frame numbers and times since the first packet): every counter
// advances over every packet and counts what tshark counts, as one judge
// does; a set that names tcp.stream gets one judge.
TEST_F(JudgesLive, SeveralCountAsTsharkAndTcpStreamKeepsOne) {
    std::vector<PipelineTestPacket> packets = PipelineTestMakeConversations(400, 41);
    const uint64_t kPackets = packets.size();
    std::string pcap = home_ + "/conversations.pcap";
    ASSERT_TRUE(PipelineTestWritePcap(pcap, packets));
    const std::vector<std::string> texts = {"tcp.analysis.retransmission",
                                            "tcp.analysis.duplicate_ack",
                                            "dns.response_to",
                                            "dns.time > 0.001",
                                            "udp.port == 7000",
                                            "ip.flags.mf == 1",
                                            "frame.number > 1500 && tcp",
                                            "frame.time_relative >= 2",
                                            ""};
    // and the sum of tcp.len over tcp, as tshark's fields add up
    std::string lengths;
    ASSERT_EQ(OfflineRunCommand("tshark -n -r " + pcap + " -Y tcp -T fields -e tcp.len 2>/dev/null", &lengths), 0);
    uint64_t segments = 0, payload = 0;
    for (size_t at = 0; at < lengths.size();) {
        size_t lf = lengths.find('\n', at);
        if (lf == std::string::npos) lf = lengths.size();
        if (lf > at) {
            payload += std::stoull(lengths.substr(at, lf - at));
            ++segments;
        }
        at = lf + 1;
    }
    for (int judges : {2, 3}) {
        SCOPED_TRACE(judges);
        FilterEntry filters[FilterSetMax];
        for (size_t n = 0; n < texts.size(); ++n) filters[n] = Filter(texts[n].c_str());
        const int sum = static_cast<int>(texts.size());
        filters[sum] = Filter("tcp");
        filters[sum].calc = CalcSum;
        snprintf(filters[sum].calcField, sizeof filters[sum].calcField, "tcp.len");
        ASSERT_EQ(Judge(filters, sum + 1, judges), 1);
        EXPECT_EQ(JudgesProcesses(p.judges), judges);
        Feed(packets, 0, packets.size());
        ASSERT_TRUE(AllDecided(kPackets));
        for (size_t n = 0; n < texts.size(); ++n) {
            PipelineTestExpected e = PipelineTestReference(pcap, texts[n], PipelineTestUsec(packets[0].header), 50000);
            EXPECT_GT(e.packets, 0u) << texts[n];
            EXPECT_EQ(Matched(static_cast<int>(n)), e.packets) << texts[n];
            EXPECT_EQ(p.counter[n].matchedBytes.load(), e.bytes) << texts[n];
            EXPECT_EQ(Message(static_cast<int>(n)), "") << texts[n];
        }
        const SampleCounter* c = &p.counter[sum];
        uint64_t count = 0;
        double total = 0;
        for (uint32_t bin = 0; bin < c->size; ++bin) {
            count += c->calc[bin].count.load();
            total += c->calc[bin].sum.load();
        }
        EXPECT_EQ(count, segments);
        EXPECT_EQ(total, static_cast<double>(payload));
    }
    FilterEntry stream[2] = {Filter("tcp.stream == 3"), Filter("udp")};
    ASSERT_EQ(Judge(stream, 2, 3), 1);
    EXPECT_EQ(JudgesProcesses(p.judges), 1);
    Feed(packets, 0, packets.size());
    ASSERT_TRUE(AllDecided(kPackets));
    EXPECT_EQ(Matched(0),
              PipelineTestReference(pcap, "tcp.stream == 3", PipelineTestUsec(packets[0].header), 50000).packets);
}

// Fault (kept): a judging process that stopped reading blocked the packet
// source in its pipe write for good. A judge killed, or one stopped (after
// the bound), ends every filter it judged, once, saying how; no judge gets
// more packets; a filter without a text counts on; the teardown leaves no
// process behind.
TEST_F(JudgesLive, AKilledOrStoppedJudgeEndsEveryFilterAndTheEmptyOneCountsOn) {
    std::vector<PipelineTestPacket> packets = PipelineTestMakePackets(3000, 43);
    const int children = PipelineTestChildren();
    for (int judges : {1, 3}) {
        for (int signal : {SIGKILL, SIGSTOP}) {
            SCOPED_TRACE(std::to_string(judges) + " judges, signal " + std::to_string(signal));
            FilterEntry filters[3] = {Filter("udp"), Filter(""), Filter("tcp")};
            ASSERT_EQ(Judge(filters, 3, judges), 1);
            Feed(packets, 0, 1000);
            ASSERT_TRUE(TestWaitFor([&] { return p.counter[2].cursor.load() == 1000; }, 60000));
            ASSERT_EQ(kill(JudgesProcessId(p.judges, judges - 1), signal), 0);
            Feed(packets, 1000, packets.size());  // returns: a stopped judge is given up on
            ASSERT_TRUE(TestWaitFor([&] { return !LivePipelineJudging(&p) && Message(0)[0]; }, 30000));
            const char* said = signal == SIGKILL ? "lumo_judge ended (killed by signal 9)"
                                                 : "lumo_judge not responding for 2 s, stopped";
            for (int n : {0, 2}) {
                EXPECT_EQ(Message(n), said);
                EXPECT_LT(p.counter[n].cursor.load(), 3000u);
            }
            EXPECT_EQ(Matched(1), 3000u);
            EXPECT_EQ(Message(1), "");
            LivePipelineStop(&p);
            EXPECT_EQ(PipelineTestChildren(), children);
        }
    }
}

// A judge is a process that has just dissected packets from anywhere: one
// whose lines break their protocol is stopped with the reason, and no
// counter takes a row that is not one (no more verdicts than packets).
TEST_F(JudgesLive, AJudgeThatBreaksItsProtocolIsStoppedWithTheReason) {
    const std::string fake = home_ + "/fake";
    ASSERT_EQ(mkdir(fake.c_str(), 0755), 0);
    {
        // reads its input away, waits until the test has fed it, then says
        // what $LUMO_FAKE_JUDGE holds
        std::ofstream script(fake + "/lumo_judge");
        script << "#!/bin/sh\ncat > /dev/null &\nsleep 1\nprintf \"$LUMO_FAKE_JUDGE\"\n"
                  "[ \"$LUMO_FAKE_LONG\" = 1 ] && head -c 300000 /dev/zero | tr '\\0' x && echo\n"
                  "wait\n";
    }
    ASSERT_EQ(chmod((fake + "/lumo_judge").c_str(), 0755), 0);
    PlatformSetProgramFolder(fake.c_str());
    const std::vector<PipelineTestPacket> packets = PipelineTestMakePackets(2, 5);
    const struct {
        const char* says;
        int longLine;
        const char* reason;
        uint64_t decided;
    } cases[] = {
        {"1\\n1\\n1\\n", 0, "lumo_judge stopped: it broke the protocol of its lines: more verdicts than packets", 2},
        {"1\\nhello\\n1\\n", 0,
         "lumo_judge stopped: it broke the protocol of its lines: a line that is no row of its (\"hello\")", 1},
        {"11 2:3:4\\n", 0, "lumo_judge stopped: it broke the protocol of its lines: a line that is no row of its", 0},
        {"", 1, "lumo_judge stopped: it broke the protocol of its lines: a line longer than 262144 bytes", 0},
    };
    const int children = PipelineTestChildren();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        setenv("LUMO_FAKE_JUDGE", c.says, 1);
        setenv("LUMO_FAKE_LONG", c.longLine ? "1" : "0", 1);
        FilterEntry filters[1] = {Filter("udp")};
        ASSERT_EQ(Judge(filters, 1, 1), 1);
        Feed(packets, 0, packets.size());
        ASSERT_TRUE(TestWaitFor([&] { return !LivePipelineJudging(&p) && Message(0)[0]; }, 30000));
        EXPECT_EQ(Message(0).rfind(c.reason, 0), 0u) << Message(0);
        EXPECT_EQ(p.counter[0].cursor.load(), c.decided);
        LivePipelineStop(&p);
        EXPECT_EQ(PipelineTestChildren(), children);
    }
    unsetenv("LUMO_FAKE_JUDGE");
    unsetenv("LUMO_FAKE_LONG");
}

// Every judge runs fenced in; one that makes a call its fence forbids
// (a file opened for writing, a socket) is killed, and every filter it
// judged says so with the cause.
TEST_F(JudgesLive, JudgesRunFencedAndABreachIsToldWithItsCause) {
    std::vector<PipelineTestPacket> packets = PipelineTestMakePackets(50, 7);
    FilterEntry filters[2] = {Filter("udp"), Filter("tcp")};
    ASSERT_EQ(Judge(filters, 2, 2), 1);
    Feed(packets, 0, packets.size());
    ASSERT_TRUE(AllDecided(packets.size())) << Message(0);
    for (int j = 0; j < 2; ++j) {  // judging, so started and fenced
        const std::string status = TestFileRead("/proc/" + std::to_string(JudgesProcessId(p.judges, j)) + "/status");
        EXPECT_NE(status.find("NoNewPrivs:\t1"), std::string::npos);
        EXPECT_NE(status.find("Seccomp:\t2"), std::string::npos);
    }
    for (const char* breach : {"write", "socket"}) {
        SCOPED_TRACE(breach);
        setenv("LUMO_FENCE_TEST", breach, 1);
        ASSERT_EQ(Judge(filters, 2, 1), 1);
        unsetenv("LUMO_FENCE_TEST");
        ASSERT_TRUE(TestWaitFor([&] { return !LivePipelineJudging(&p) && !Message(1).empty(); }, 30000));
        for (int f : {0, 1}) {
            EXPECT_EQ(Message(f), "lumo_judge ended (killed by signal 31: a system call its fence forbids)");
        }
        LivePipelineStop(&p);
    }
    EXPECT_NE(access("/tmp/lumo_fence_test", F_OK), 0) << "the fenced judge wrote a file";
}

}  // namespace
