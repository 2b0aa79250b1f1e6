// SPDX-License-Identifier: GPL-2.0-or-later
// recentpackets_test.cpp - the recent packets lumo keeps whole: the newest
// that fit across many wraps of the buffer, and the save of a paused
// graph's range against tshark's selection of the same packets.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "capture/livepipeline.h"
#include "pipeline/recentpackets.h"
#include "pipeline/talkers.h"
#include "platform/platform.h"
#include "tests/support/offline_support.h"
#include "tests/support/pipeline_packets.h"

namespace {

int64_t Usec(const PacketRecordHeader& h) { return static_cast<int64_t>(h.ts_sec) * 1000000 + h.ts_usec; }

// The records of a pcap image (after its 24-byte header): times and lengths.
std::vector<PacketRecordHeader> Records(const std::string& pcap) {
    std::vector<PacketRecordHeader> out;
    for (size_t at = 24; at + 16 <= pcap.size();) {
        PacketRecordHeader h;
        memcpy(&h, pcap.data() + at, sizeof h);
        out.push_back(h);
        at += 16 + h.incl_len;
    }
    return out;
}

TEST(RecentPackets, HoldTheNewestThatFitAcrossManyWraps) {
    RecentPackets recent{};
    const size_t capacity = 4096;
    ASSERT_EQ(RecentPacketsInit(&recent, capacity, 1), 1);
    std::mt19937 random(7);
    std::vector<PacketRecordHeader> stored;
    std::vector<uint8_t> data(400);
    for (int i = 0; i < 3000; ++i) {
        PacketRecordHeader h{1000, static_cast<uint32_t>(i), static_cast<uint32_t>(random() % 400), 1500};
        memset(data.data(), i & 0xff, h.incl_len);
        RecentPacketsStore(&recent, &h, data.data());
        stored.push_back(h);
        if (i % 37 != 0 && i != 2999) continue;
        std::string pcap;
        uint64_t count = 0;
        int64_t first = 0;
        RecentPacketsCopyPcap(&recent, INT64_MIN, INT64_MAX, 0, &pcap, &count, &first);
        const std::vector<PacketRecordHeader> held = Records(pcap);
        ASSERT_EQ(held.size(), count);
        ASSERT_GE(count, 1u);
        // the newest packets, in order, each with its own bytes
        for (size_t k = 0; k < held.size(); ++k) {
            const PacketRecordHeader& want = stored[stored.size() - held.size() + k];
            ASSERT_EQ(held[k].ts_usec, want.ts_usec) << "after " << i << " packets";
            ASSERT_EQ(held[k].incl_len, want.incl_len);
        }
        // and as many as fit: the bytes left unused at a wrap are less than one entry
        const RecentPacketsHeld what = RecentPacketsWhatIsHeld(&recent);
        EXPECT_EQ(what.packets, count);
        EXPECT_LE(what.bytes, capacity);
        if (stored.size() > held.size()) {
            EXPECT_GT(what.bytes + 2 * (16 + 400 + 8), capacity);
            EXPECT_EQ(what.heldFrom, Usec(stored[stored.size() - held.size() - 1]) + 1);
        } else {
            EXPECT_EQ(what.heldFrom, INT64_MIN);
        }
    }
    // a range, and the same range with every held packet before it
    std::string pcap;
    uint64_t count = 0;
    int64_t first = 0;
    const int64_t from = Usec(stored[2990]), to = Usec(stored[2995]);
    RecentPacketsCopyPcap(&recent, from, to, 0, &pcap, &count, &first);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(first, from);
    pcap.clear();
    RecentPacketsCopyPcap(&recent, from, to, 1, &pcap, &count, &first);
    EXPECT_EQ(count, RecentPacketsWhatIsHeld(&recent).packets - 5);
    RecentPacketsReset(&recent, 1);
    EXPECT_EQ(RecentPacketsWhatIsHeld(&recent).heldFrom, INT64_MIN);
    RecentPacketsFree(&recent);

    // what is kept of what is asked
    EXPECT_EQ(RecentPacketsSizeFor(64, 0).bytes, 64u << 20);
    EXPECT_EQ(RecentPacketsSizeFor(0, 1ull << 30).bytes, 0u);
    const RecentPacketsSize short_ = RecentPacketsSizeFor(64, 100u << 20);
    EXPECT_EQ(short_.bytes, 50u << 20);
    EXPECT_NE(std::string(short_.reason).find("memory is short"), std::string::npos);
}

// Conversations fed to the live pipeline as its capture would, then saved
// from what it holds: a range, with and without a filter that needs the
// packets before the range (a resent segment's first sending), equals
// tshark's selection from a file of every packet.
TEST(RecentPackets, ThePausedGraphSavesWhatTsharkSelects) {
    const std::string dir = OfflineScratchDir("recent");
    PlatformSetProgramFolder(LUMO_BIN_DIR);
    const std::vector<PipelineTestPacket> packets = PipelineTestMakeConversations(40, 3);
    const std::string all = dir + "/all.pcap";
    ASSERT_TRUE(PipelineTestWritePcap(all, packets));
    const int64_t first = Usec(packets.front().header), last = Usec(packets.back().header);
    std::vector<PipelineTestMatch> resends;
    ASSERT_TRUE(PipelineTestTsharkMatches(all, "tcp.analysis.retransmission", &resends));
    ASSERT_GT(resends.size(), 2u);
    const int64_t resent = resends[resends.size() / 2].usec;
    for (const uint64_t keep : {uint64_t{8} << 20, uint64_t{64} << 10}) {
        SCOPED_TRACE(keep);
        LivePipeline pipeline{};
        char err[kErrorLen];
        ASSERT_EQ(LivePipelineInit(&pipeline, 65536, 50000, err), 1) << err;
        ASSERT_EQ(LivePipelineKeepRecent(&pipeline, keep), 1);
        RecentPacketsReset(&pipeline.recent, 1);
        for (const PipelineTestPacket& p : packets) LivePipelinePacket(&pipeline, &p.header, p.data.data());
        const RecentPacketsHeld held = LivePipelineRecentHeld(&pipeline);
        // when all is held, from a resent segment on (its first sending lies
        // before the range), else from the oldest held on
        const int64_t from = held.heldFrom == INT64_MIN ? resent - first : held.heldFrom;
        const int64_t to = last - first + 1;
        ASSERT_LT(from, to);
        for (const std::string filter : {"", "tcp.analysis.retransmission"}) {
            // a filter judges the held packets alone: with some forgotten
            // it may rightly differ from a judge of the whole file
            if (!filter.empty() && held.heldFrom != INT64_MIN) continue;
            SCOPED_TRACE(filter);
            const std::string ours = dir + "/ours.pcapng";
            uint64_t saved = 0;
            char warning[kErrorLen];
            ASSERT_EQ(LivePipelineSavePackets(&pipeline, from, to, filter.c_str(), ours.c_str(), &saved, warning, err),
                      1)
                << err;
            char range[128];
            snprintf(range, sizeof range, "frame.time_relative >= %.6f && frame.time_relative < %.6f", from / 1e6,
                     to / 1e6);
            const std::string theirs = dir + "/theirs.pcapng";
            const std::string selects = std::string(range) + (filter.empty() ? "" : " && " + filter);
            ASSERT_EQ(OfflineRunCommand("tshark -n -r " + OfflineShellQuote(all) + " -Y " + OfflineShellQuote(selects) +
                                            " -w " + OfflineShellQuote(theirs) + " 2>/dev/null",
                                        nullptr),
                      0);
            const std::string want = OfflineTsharkPackets(theirs, "");
            EXPECT_NE(want, "");
            EXPECT_EQ(OfflineTsharkPackets(ours, ""), want);
        }
        if (held.heldFrom == INT64_MIN) {
            // the paused readout's talkers of the held packets are those lumo_judge reads from the file
            TalkerIndex ofFile, ofHeld;
            char warning[kErrorLen];
            ASSERT_EQ(TalkersReadFile(all.c_str(), &ofFile, nullptr, warning, err), 1) << err;
            TalkersFromRecent(&pipeline.recent, first + from, first + to, &ofHeld);
            const std::string want = TalkersReadout(&ofFile, from, to);
            EXPECT_EQ(want.rfind("talkers (bytes, share of the interval):\n", 0), 0u) << want;
            EXPECT_EQ(TalkersReadout(&ofHeld, INT64_MIN, INT64_MAX), want);
        }
        if (held.heldFrom != INT64_MIN) {
            // the columns before what is held: nothing, and no file
            uint64_t saved = 0;
            char warning[kErrorLen];
            const std::string none = dir + "/none.pcapng";
            EXPECT_EQ(LivePipelineSavePackets(&pipeline, 0, held.heldFrom - 1, "", none.c_str(), &saved, warning, err),
                      0);
            EXPECT_STREQ(err, "no packet of that range is held any more");
            EXPECT_FALSE(FileExists(none.c_str()));
        }
        LivePipelineFree(&pipeline);
    }
    PlatformSetProgramFolder(nullptr);
}

}  // namespace
