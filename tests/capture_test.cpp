// SPDX-License-Identifier: GPL-2.0-or-later
// capture_test.cpp - interface discovery, the capture filter test, and the
// capture's start and stop on "lo", all through the capture helper: what a
// start refuses and why, and a capture that ends by itself.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/syscall.h>
#include <sys/time.h>

#include <algorithm>
#include <climits>
#include <fstream>

#include "tests/capture_helpers.h"

namespace {

// True when this process has a thread besides the calling one and every
// such thread sleeps in the kernel (state S), as the capture thread does
// while it waits in its read.
bool OtherThreadsAsleep() {
    const std::string self = std::to_string(syscall(SYS_gettid));
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return false;
    int others = 0, asleep = 0;
    while (dirent* e = readdir(tasks)) {
        if (e->d_name[0] == '.' || self == e->d_name) continue;
        ++others;
        std::ifstream file(std::string("/proc/self/task/") + e->d_name + "/stat");
        std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const size_t paren = stat.rfind(')');
        asleep += paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'S';
    }
    closedir(tasks);
    return others > 0 && asleep == others;
}

// ---------------------------------------------------------------- discovery

TEST(CaptureDiscovery, ListHoldsLoopbackWithEthernetLinkAndLocalAddress) {
    SKIP_UNLESS_ROOT();
    ScratchFolder scratch;
    InterfaceInfo table[64];
    int count = CaptureGetInterfaceList(64, table, nullptr);
    ASSERT_GT(count, 0);

    const InterfaceInfo* lo = nullptr;
    for (int i = 0; i < std::min(count, 64); ++i)
        if (strcmp(table[i].name, "lo") == 0) lo = &table[i];
    ASSERT_NE(lo, nullptr);
    EXPECT_EQ(lo->linkType, 1);
    EXPECT_EQ(lo->address, htonl(0x7F000001u));
    EXPECT_EQ(lo->netmask, htonl(0xFF000000u));

    // Every device is logged by name; lo's address is read past its
    // link-layer entry and printed in dotted order.
    std::string log = scratch.Log();
    size_t named = 0;
    for (size_t at = 0; (at = log.find("CaptureGetInterfaceList() info,Link=", at)) != std::string::npos; ++at) ++named;
    EXPECT_EQ(named, static_cast<size_t>(count));
    EXPECT_NE(log.find("CaptureGetInterfaceList() info,lo,"), std::string::npos);
    EXPECT_NE(log.find("Link=EN10MB(Ethernet),IP=127.0.0.1,Mask=255.0.0.0"), std::string::npos);

    // Past max: counted, not written.
    InterfaceInfo two[2];
    memset(two, 0x5A, sizeof two);
    EXPECT_EQ(CaptureGetInterfaceList(1, two, nullptr), count);
    EXPECT_EQ(two[1].name[0], 0x5A) << "record beyond max written";
}

TEST(CaptureDiscovery, TestFilterTellsValidInvalidAndMissingInterface) {
    SKIP_UNLESS_ROOT();
    ScratchFolder scratch;
    int descriptors = OpenDescriptors();
    EXPECT_EQ(CaptureTestFilter("lo", "udp port 9"), 1);
    EXPECT_EQ(CaptureTestFilter("lo", "udp port"), 0);
    EXPECT_EQ(CaptureTestFilter("lumo_none0", "udp port 9"), -1);
    EXPECT_EQ(OpenDescriptors(), descriptors) << "a pipe left open";
    std::string log = scratch.Log();
    EXPECT_NE(log.find("info,filter: "), std::string::npos) << log;
    EXPECT_NE(log.find("info,error: no interface lumo_none0"), std::string::npos) << log;
}

// Without the helper nothing that needs a right works, and each says why.
TEST(CaptureDiscovery, AMissingOrUnrunnableHelperIsNamed) {
    std::string dir = TestDirNew();
    PlatformSetProgramFolder(dir.c_str());
    InterfaceInfo table[4];
    char err[kErrorLen];
    EXPECT_EQ(CaptureGetInterfaceList(4, table, err), -1);
    EXPECT_EQ(std::string(err), "The network interfaces cannot be listed: the capture helper " + dir +
                                    "/lumo_capture cannot be run: No such file or directory");
    TestCapture cap;
    EXPECT_EQ(cap.Start(LoopbackBlock("")), 0);
    EXPECT_EQ(std::string(cap.error),
              "the capture helper " + dir + "/lumo_capture cannot be run: No such file or directory");
    TestFileWrite(dir + "/lumo_capture", "not a program");
    EXPECT_EQ(cap.Start(LoopbackBlock("")), 0);
    EXPECT_EQ(std::string(cap.error), "the capture helper " + dir + "/lumo_capture cannot be run: Permission denied");
    EXPECT_EQ(CaptureTestFilter("lo", "udp"), -1);
    PlatformSetProgramFolder(LUMO_BIN_DIR);
}

// ---------------------------------------------------------------- capture

class CaptureThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "live capture on lo needs root (cap_net_raw, cap_net_admin)";
    }
    void TearDown() override {
        CaptureFileStop(cap.capture);
        EXPECT_EQ(CaptureStopThread(cap.capture), 1);
    }
    TestCapture cap;
};

// A start that cannot capture says why and leaves nothing running.
TEST_F(CaptureThreadTest, AStartThatCannotCaptureSaysWhy) {
    ScratchFolder scratch;
    int descriptors = OpenDescriptors();
    CaptureBlock block = LoopbackBlock("");
    TextCopy(block.iface.name, sizeof block.iface.name, "lumo_none0");
    EXPECT_EQ(cap.Start(block), 0);
    EXPECT_EQ(std::string(cap.error).rfind("cannot capture on lumo_none0: no interface lumo_none0", 0), 0u)
        << cap.error;
    EXPECT_EQ(cap.Start(LoopbackBlock("udp port nonsense")), 0);
    EXPECT_EQ(std::string(cap.error).rfind("the capture filter does not compile: ", 0), 0u) << cap.error;
    EXPECT_EQ(CaptureLinkType(cap.capture), -1);
    EXPECT_EQ(CaptureProcessId(cap.capture), 0);
    EXPECT_EQ(OpenDescriptors(), descriptors);

    char text[kErrorLen] = "x";
    EXPECT_EQ(CaptureFileStart(cap.capture, scratch.File("d.pcap").c_str(), &block, text), 0);
    EXPECT_STREQ(text, "do not capture yet.");
    EXPECT_NE(access(scratch.File("d.pcap").c_str(), F_OK), 0) << "file created without a capture";
}

// A stop on an idle interface must not wait for a packet or the 3000 ms
// limit, whatever the read time-out (0 is "wait forever").
TEST_F(CaptureThreadTest, StopOnIdleInterfaceReturnsPromptly) {
    UdpSink sink;
    for (int timeout : {10, 0, 2000}) {
        CaptureBlock block = LoopbackBlock(PortFilter(sink.port), timeout);
        ASSERT_EQ(cap.Start(block), 1) << cap.error;
        EXPECT_EQ(CaptureLinkType(cap.capture), 1);
        ASSERT_TRUE(TestWaitFor(OtherThreadsAsleep, 5000)) << "the capture thread did not settle in its read";
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(CaptureStopThread(cap.capture), 1) << "timeout " << timeout;
        EXPECT_LT(MillisSince(t0), 1500) << "timeout " << timeout;
        EXPECT_EQ(CaptureLinkType(cap.capture), -1);
    }
}

// Starts and stops in a row leave no helper, thread or descriptor behind;
// a second start while one runs is refused.
TEST_F(CaptureThreadTest, StartsAndStopsLeaveNothingRunning) {
    UdpSink sink;
    CaptureBlock block = LoopbackBlock(PortFilter(sink.port));
    int descriptors = OpenDescriptors();
    std::vector<int> helpers;
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(cap.Start(block), 1) << cap.error;
        helpers.push_back(CaptureProcessId(cap.capture));
        EXPECT_EQ(cap.Start(block), 0);
        ASSERT_EQ(CaptureStopThread(cap.capture), 1);
        EXPECT_EQ(CaptureLinkType(cap.capture), -1);
    }
    EXPECT_EQ(CaptureStopThread(cap.capture), 1) << "a stop with no capture";
    EXPECT_EQ(OpenDescriptors(), descriptors);
    for (int pid : helpers) EXPECT_NE(kill(pid, 0), 0) << "helper " << pid << " still there";
    EXPECT_EQ(cap.ended.load(), 0) << "a stop told as an end: " << cap.why;
}

// Every packet the helper captured before a stop reaches the handler: the
// stop lets it hand over what it holds. Other traffic on the interface while
// the capture starts does not count as received (fault: the kernel counted
// every packet until the filter was set, on CI 2006 of 2000).
TEST_F(CaptureThreadTest, AStopLosesNoCapturedPacket) {
    UdpSink sink, other;
    std::atomic<bool> starting{true};
    std::thread noise([&] {
        while (starting) SendUdp(other.port, 50, 16);
    });
    const int started = cap.Start(LoopbackBlock(PortFilter(sink.port)));
    starting = false;
    noise.join();
    ASSERT_EQ(started, 1) << cap.error;
    SendUdp(sink.port, 2000, 64);
    ASSERT_EQ(CaptureStopThread(cap.capture), 1);
    uint64_t received = 0;
    ASSERT_EQ(CaptureLastStats(cap.capture, &received, nullptr), 1);
    EXPECT_EQ(cap.packets.load(), 2000u);
    // The kernel counts each packet once (fault: on lo it counted the sent
    // and the received copy, and its drops read twice the packets missed).
    EXPECT_EQ(received, 2000u);
}

// What the capture says it has handed on holds: once it is past a moment,
// every packet captured before that moment has reached the handler (the
// live CSV writes an interval only then).
TEST_F(CaptureThreadTest, HandedThroughCoversEveryEarlierPacket) {
    UdpSink sink;
    ASSERT_EQ(cap.Start(LoopbackBlock(PortFilter(sink.port))), 1) << cap.error;
    EXPECT_LT(CaptureHandedThrough(cap.capture), INT64_MAX);
    for (int round = 0; round < 5; ++round) {
        SendUdp(sink.port, 200, 64, 20);
        timeval sent;
        gettimeofday(&sent, nullptr);
        const int64_t after = sent.tv_sec * 1000000LL + sent.tv_usec + 1;
        ASSERT_TRUE(TestWaitFor([&] { return CaptureHandedThrough(cap.capture) >= after; }, 5000));
        EXPECT_EQ(cap.packets.load(), 200u * (round + 1)) << "round " << round;
    }
    ASSERT_EQ(CaptureStopThread(cap.capture), 1);
    EXPECT_EQ(CaptureHandedThrough(cap.capture), INT64_MAX);
}

// A handler slower than the traffic: the helper's word is still heard while
// its stream never runs dry, and every packet the kernel took is handed on
// or told as dropped (fault: the reader read the stream to its end before
// the word, so under a flood no drop was told and "through" stood still).
TEST_F(CaptureThreadTest, UnderAFloodTheHelperIsHeardAndNoPacketGoesUntold) {
    UdpSink sink;
    cap.slowUs = 20;
    ASSERT_EQ(cap.Start(LoopbackBlock(PortFilter(sink.port))), 1) << cap.error;
    std::atomic<bool> flooding{true};
    std::thread flood([&] {  // about three times what the handler takes, and a core to spare
        while (flooding) {
            SendUdp(sink.port, 100, 16);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    timeval now;
    gettimeofday(&now, nullptr);
    const int64_t after = now.tv_sec * 1000000LL + now.tv_usec + 500000;
    const bool heard =
        TestWaitFor([&] { return cap.dropped.load() > 0 && CaptureHandedThrough(cap.capture) >= after; }, 20000);
    flooding = false;
    flood.join();
    EXPECT_TRUE(heard) << "dropped " << cap.dropped.load() << ", through " << CaptureHandedThrough(cap.capture)
                       << " of " << after << " after " << cap.packets.load() << " packets";
    cap.slowUs = 0;  // the stop hands the rest on at once
    ASSERT_EQ(CaptureStopThread(cap.capture), 1);
    uint64_t received = 0, dropped = 0;
    ASSERT_EQ(CaptureLastStats(cap.capture, &received, &dropped), 1);
    EXPECT_EQ(cap.dropped.load(), dropped);
    EXPECT_EQ(cap.packets.load() + dropped, received);
}

// The helper killed under a capture: the capture ends by itself and says
// so, and what was handed on before stays counted.
TEST_F(CaptureThreadTest, AKilledHelperEndsTheCaptureAndSaysSo) {
    UdpSink sink;
    ASSERT_EQ(cap.Start(LoopbackBlock(PortFilter(sink.port))), 1) << cap.error;
    SendUdp(sink.port, 50, 64);
    ASSERT_TRUE(TestWaitFor([&] { return cap.packets.load() == 50; }, 5000)) << cap.packets.load();
    ASSERT_EQ(kill(CaptureProcessId(cap.capture), SIGKILL), 0);
    ASSERT_TRUE(TestWaitFor([&] { return cap.ended.load() == 1; }, 5000));
    EXPECT_EQ(cap.why, "lumo_capture was killed (signal 9, Killed)");
    EXPECT_EQ(CaptureLinkType(cap.capture), -1);
    EXPECT_EQ(cap.packets.load(), 50u);
    // A new start after such an end works.
    ASSERT_EQ(cap.Start(LoopbackBlock(PortFilter(sink.port))), 1) << cap.error;
}

// An interface that goes away under a capture ends it with the library's
// reason. In a network namespace of the test's own, on a veth pair made
// there, in a child process so that the others keep this one's network.
TEST_F(CaptureThreadTest, AnInterfaceThatGoesAwayEndsTheCaptureWithItsReason) {
    if (system("command -v ip >/dev/null 2>&1") != 0) GTEST_SKIP() << "ip (iproute2) is not installed";
    EXPECT_EXIT(
        {
            if (unshare(CLONE_NEWNET) != 0 ||
                system("ip link add lumo_gone0 type veth peer name lumo_gone1 && ip link set lumo_gone0 up && "
                       "ip link set lumo_gone1 up") != 0) {
                fprintf(stderr, "no namespace or veth pair\n");
                _exit(2);
            }
            int code = 0;
            {
                TestCapture gone;  // released before the exit: no thread outlives it
                CaptureBlock block = LoopbackBlock("");
                TextCopy(block.iface.name, sizeof block.iface.name, "lumo_gone0");
                if (gone.Start(block) != 1) {
                    fprintf(stderr, "start: %s\n", gone.error);
                    code = 3;
                } else if (system("ip link del lumo_gone0") != 0) {
                    code = 4;
                } else if (!TestWaitFor([&] { return gone.ended.load() == 1; }, 5000)) {
                    code = 5;
                } else {
                    fprintf(stderr, "ended: %s\n", gone.why.c_str());
                    code = gone.why.empty() || gone.why.find("killed") != std::string::npos ? 6 : 0;
                }
            }
            _exit(code);
        },
        ::testing::ExitedWithCode(0), "ended: ");
}

}  // namespace
