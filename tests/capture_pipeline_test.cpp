// SPDX-License-Identifier: GPL-2.0-or-later
// capture_pipeline_test.cpp - the live pipeline under its capture: packets
// from "lo" through the packet ring into real rawsharks, the handler switch
// beside a running dump, and stops and rebuilds while packets flow.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "capture/livepipeline.h"
#include "platform/filterentry.h"
#include "platform/platform.h"
#include "tests/capture_helpers.h"

namespace {

constexpr int64_t kInterval = 50000;  // microseconds per bin
constexpr int kMatchPayload = 20;     // "udp.length == 28"
constexpr uint32_t kMatchWire = 14 + 20 + 8 + kMatchPayload;

class CapturePipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "live capture on lo needs root (cap_net_raw, cap_net_admin)";
        if (!FileExists("/usr/bin/rawshark")) GTEST_SKIP() << "/usr/bin/rawshark (wireshark-common) is missing";
        TextCopy(rawshark.rawsharkPath, sizeof rawshark.rawsharkPath, "/usr/bin/rawshark");
        char err[kErrorLen];
        ASSERT_EQ(LivePipelineInit(&pipeline, 65536, kInterval, err), 1) << err;
    }
    void TearDown() override { LivePipelineFree(&pipeline); }

    static std::vector<FilterEntry> Entries(const std::vector<std::string>& texts) {
        std::vector<FilterEntry> entries(texts.size());
        for (size_t i = 0; i < texts.size(); ++i)
            TextCopy(entries[i].filterText, sizeof entries[i].filterText, texts[i].c_str());
        return entries;
    }

    // The pipeline judging texts (one rawshark each) and capturing on lo.
    void Start(const std::vector<std::string>& texts) {
        std::vector<FilterEntry> entries = Entries(texts);
        block = LoopbackBlock(PortFilter(sink.port));
        char err[kErrorLen];
        ASSERT_EQ(
            LivePipelineStart(&pipeline, &block, &rawshark, entries.data(), static_cast<int>(entries.size()), err), 1)
            << err;
    }

    // Matched packets of a filter over the last 4096 bins.
    uint64_t Sum(int f) {
        static uint64_t bins[4096];
        SampleCounterRead(&pipeline.counter[f], &pipeline.ring, PerfCounter(), nullptr, bins, 4096);
        uint64_t sum = 0;
        for (uint64_t b : bins) sum += b;
        return sum;
    }

    // Matched packets of a filter per bin 0..lastBin, read at a "now" inside lastBin.
    std::vector<uint64_t> Bins(int f, int64_t lastBin) {
        int64_t first = 0;
        EXPECT_EQ(PacketRingFirstStamp(&pipeline.ring, &first), 1);
        int64_t now = first + lastBin * kInterval * 1000 + 1000;
        std::vector<uint64_t> newestFirst(static_cast<size_t>(lastBin + 1));
        SampleCounterRead(&pipeline.counter[f], &pipeline.ring, now, nullptr, newestFirst.data(),
                          static_cast<int>(lastBin + 1));
        return {newestFirst.rbegin(), newestFirst.rend()};
    }

    void Dump(const std::string& path) {
        ASSERT_TRUE(WaitCaptureOpen(pipeline.capture));
        char text[kErrorLen];
        ASSERT_EQ(CaptureFileStart(pipeline.capture, path.c_str(), &block, text), 1) << text;
    }

    uint64_t Stored() { return PacketRingCount(&pipeline.ring); }

    LivePipeline pipeline{};
    RawsharkBlock rawshark{};
    CaptureBlock block{};
    UdpSink sink;
};

TEST_F(CapturePipelineTest, RawsharkCountsExactlyTheSentDatagramsInTheirBins) {
    ScratchFolder scratch;
    UdpSink other;
    std::string path = scratch.File("flow.pcap");
    Start({"udp.length == 28", ""});
    Dump(path);

    // Two bursts at least three bins apart; the other port's datagrams stay
    // outside the capture filter.
    SendUdp(sink.port, 3, kMatchPayload);
    SendUdp(sink.port, 2, 100);
    SendUdp(other.port, 4, kMatchPayload);
    int64_t first = 0;
    ASSERT_TRUE(TestWaitFor([&] { return Stored() == 5 && PacketRingFirstStamp(&pipeline.ring, &first); }));
    ASSERT_TRUE(TestWaitFor([&] { return PerfCounter() - first > 3 * kInterval * 1000; }));
    SendUdp(sink.port, 4, kMatchPayload);
    SendUdp(other.port, 2, kMatchPayload);
    SendUdp(sink.port, 1, 100);

    ASSERT_TRUE(TestWaitFor([&] { return Sum(0) == 7 && Sum(1) == 10; })) << Sum(0) << " " << Sum(1);
    // Every stored packet judged: a late extra count would be in by now.
    ASSERT_TRUE(TestWaitFor([&] { return pipeline.counter[0].cursor.load() == Stored(); }));
    EXPECT_EQ(Sum(0), 7u);
    // A stop right after packets: what the helper still held is counted
    // (fault: the switch went off before the stop, and they were lost).
    SendUdp(sink.port, 6, 100);
    LivePipelineStopCapture(&pipeline);
    CaptureFileStop(pipeline.capture);
    EXPECT_EQ(Stored(), 16u);
    ASSERT_TRUE(TestWaitFor([&] {
        return pipeline.counter[0].cursor.load() == Stored() && pipeline.counter[1].cursor.load() == Stored();
    }));

    // The dump holds the same packets with their capture times: the bins
    // the counters must show.
    PcapFile file = ReadPcap(path);
    ASSERT_EQ(file.records.size(), 16u) << file.error;
    std::vector<uint64_t> matched, all;
    for (const PcapRecord& r : file.records) {
        size_t bin = static_cast<size_t>((r.usec - file.records[0].usec) / kInterval);
        if (bin >= all.size()) matched.resize(bin + 1), all.resize(bin + 1);
        all[bin] += 1;
        matched[bin] += r.len == kMatchWire;
    }
    ASSERT_GE(all.size(), 3u) << "the bursts three bins apart share a bin";
    EXPECT_EQ(Bins(0, static_cast<int64_t>(all.size()) - 1), matched);
    EXPECT_EQ(Bins(1, static_cast<int64_t>(all.size()) - 1), all);
}

TEST_F(CapturePipelineTest, HandlerOffKeepsCountsZeroWhileDumpReceivesEverything) {
    ScratchFolder scratch;
    std::string path = scratch.File("off.pcap");
    Start({"udp", ""});
    CapturePacketHandlerControl(pipeline.capture, 0);
    Dump(path);

    SendUdp(sink.port, 6, kMatchPayload);
    // The dump has them: the capture thread has passed the six.
    ASSERT_TRUE(TestWaitFor([&] { return CaptureFileRecords(pipeline.capture) == 6; }));
    EXPECT_EQ(Sum(0), 0u);
    EXPECT_EQ(Sum(1), 0u);
    EXPECT_EQ(Stored(), 0u);

    // One more packet with the handler on: once it is counted, the six went
    // through the handler before it.
    CapturePacketHandlerControl(pipeline.capture, 1);
    SendUdp(sink.port, 1, 100);
    ASSERT_TRUE(TestWaitFor([&] { return Sum(0) == 1 && Sum(1) == 1; }));
    EXPECT_EQ(Stored(), 1u) << "packets from before the switch reached the pipeline";
    LivePipelineStopCapture(&pipeline);
    CaptureFileStop(pipeline.capture);

    PcapFile file = ReadPcap(path);
    EXPECT_EQ(file.result, PCAP_ERROR_BREAK) << file.error;
    ASSERT_EQ(file.records.size(), 7u);
    EXPECT_EQ(file.records[0].len, kMatchWire);
    EXPECT_EQ(file.records[6].len, 142u);
}

// Stops, dump starts and closes, and filter restarts (handler off, judging
// released, ring reset, judging, handler on) while packets flow: under the
// sanitizers a handler call still writing into torn-down judging, a break on
// a closing handle or an append on a closed file shows; no stop may hang,
// nothing leak.
TEST_F(CapturePipelineTest, StopsDumpsAndRebuildsWhilePacketsFlow) {
    ScratchFolder scratch;
    int descriptors = OpenDescriptors();
    std::atomic<bool> flowing{true};
    std::thread sender([&] {
        while (flowing.load()) SendUdp(sink.port, 20, 200, 50);
    });

    std::vector<FilterEntry> entries = Entries({"udp", ""});
    std::vector<std::string> dumps;
    char text[kErrorLen];
    for (int i = 0; i < 30; ++i) {
        Start({"udp", ""});
        if (i % 3 == 0 && WaitCaptureOpen(pipeline.capture)) {
            dumps.push_back(scratch.File("flow" + std::to_string(i) + ".pcap"));
            EXPECT_EQ(CaptureFileStart(pipeline.capture, dumps.back().c_str(), &block, text), 1);
        }
        // Pauses on purpose, here and below: the stops land at varied points of the flow.
        std::this_thread::sleep_for(std::chrono::milliseconds((i % 5) * 4));
        if (i % 10 == 9) {
            ASSERT_EQ(LivePipelineRestartFilters(&pipeline, entries.data(), 2, text), 1) << text;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        CapturePacketHandlerControl(pipeline.capture, i % 2);
        auto t0 = std::chrono::steady_clock::now();
        LivePipelineStop(&pipeline);
        EXPECT_LT(MillisSince(t0), 2500) << "iteration " << i;
        if (i % 2) CaptureFileStop(pipeline.capture);
    }
    flowing.store(false);
    sender.join();
    LivePipelineStop(&pipeline);
    CaptureFileStop(pipeline.capture);
    EXPECT_EQ(OpenDescriptors(), descriptors) << "descriptors leaked";

    size_t records = 0;
    for (const std::string& path : dumps) {
        PcapFile file = ReadPcap(path);
        EXPECT_EQ(file.result, PCAP_ERROR_BREAK) << path << ": " << file.error;
        records += file.records.size();
    }
    EXPECT_GT(records, 0u) << "no packet reached any dump";
    EXPECT_EQ(CaptureFileFailed(pipeline.capture, nullptr), 0);
}

}  // namespace
