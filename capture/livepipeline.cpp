// SPDX-License-Identifier: GPL-2.0-or-later
// livepipeline.cpp - the live pipeline: capture, judging, counters.
//
//   the packet's road   the capture callbacks, the judging's sinks
//   judging             its start and release for a filter set
//   life                init, interfaces, start, restarts, stop
//   readings
#include "capture/livepipeline.h"

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pipeline/packetsave.h"

#include "platform/debuglog.h"
#include "platform/error.h"

namespace {

// ---------------------------------------------------------------- the packet's road

void OnPacket(void* context, const PacketRecordHeader* header, const uint8_t* data) {
    LivePipelinePacket(static_cast<LivePipeline*>(context), header, data);
}

void OnDrops(void* context, uint64_t kernel, uint64_t iface) {
    PacketRingAddDrops(&static_cast<LivePipeline*>(context)->ring, kernel, iface);
}

void OnCaptureEnded(void* context, const char* why) {
    SharedTextStore(&static_cast<LivePipeline*>(context)->captureEnd, why, static_cast<int>(strlen(why)));
}

// One frame judged: the counter of every filter a judge judges moves over
// it, in frame order (the others moved when the packet came).
int JudgedRow(void* context, const JudgeRow* row) {
    LivePipeline* p = static_cast<LivePipeline*>(context);
    for (int f = 0; f < p->count; ++f) {
        if (!FilterNeedsJudge(&p->filters[f])) continue;
        const CalcCell* cell = p->filters[f].calc != CalcNone ? &row->cells[f] : nullptr;
        SampleCounterAdvanceCalc(&p->counter[f], &p->ring, row->verdicts[f] == '1', cell);
    }
    return 1;
}

void JudgedMessage(void* context, int f, int refused, const char* text, int length) {
    LivePipeline* p = static_cast<LivePipeline*>(context);
    if (f < 0 || f >= p->count) return;
    SharedTextStore(&p->message[f], text, length);
    p->refused[f].fetch_or(refused, std::memory_order_relaxed);
}

void JudgedKind(void* context, int f, int kind) {
    LivePipeline* p = static_cast<LivePipeline*>(context);
    if (f >= 0 && f < p->count) p->calcKind[f].store(kind, std::memory_order_relaxed);
}

// One rawshark's verdict: its filter's counter moves over the packet.
void RawsharkVerdict(void* context, int f, int matched) {
    LivePipeline* p = static_cast<LivePipeline*>(context);
    SampleCounterAdvance(&p->counter[f], &p->ring, matched);
}

// ---------------------------------------------------------------- judging

void ReleaseJudging(LivePipeline* p) {
    JudgesStop(p->judges);
    p->judges = nullptr;
    RawsharkMngrStop(p->rawshark);
    p->rawshark = nullptr;
    for (int f = 0; f < p->count; ++f) SampleCounterFree(&p->counter[f]);
    p->count = 0;
}

}  // namespace

void LivePipelinePacket(LivePipeline* p, const PacketRecordHeader* header, const uint8_t* data) {
    RecentPacketsStore(&p->recent, header, data);
    // in the ring before any judge can judge it
    PacketRingStore(&p->ring, header);
    if (p->judges) {
        // a filter without a text or a calculation matches every packet at
        // once, whatever becomes of the judges
        for (int f = 0; f < p->count; ++f) {
            if (!FilterNeedsJudge(&p->filters[f])) SampleCounterAdvance(&p->counter[f], &p->ring, 1);
        }
        JudgesWrite(p->judges, header, data);
    } else if (p->rawshark) {
        RawsharkMngrWritePacket(p->rawshark, header, data);
    }
}

int LivePipelineJudge(LivePipeline* p, const RawsharkBlock* rawshark, int linkType, const FilterEntry* entries,
                      int count, char* err) {
    ReleaseJudging(p);
    p->rawsharkBlock = *rawshark;
    if (count < 0 || count > FilterSetMax) {
        ErrorSet(err, "a filter set holds at most %d filters", FilterSetMax);
        return 0;
    }
    for (int f = 0; f < count; ++f) {
        p->filters[f] = entries[f];
        SharedTextStore(&p->message[f], "", 0);
        p->refused[f].store(RefusedNone, std::memory_order_relaxed);
        p->calcKind[f].store(CalcKindNone, std::memory_order_relaxed);
        int ok = SampleCounterInit(&p->counter[f], static_cast<uint32_t>(p->binCount));
        if (ok && entries[f].calc != CalcNone) ok = SampleCounterInitCalc(&p->counter[f]);
        p->count = f + 1;
        if (!ok) {
            ErrorSet(err, "out of memory for the counters of %d intervals", p->binCount);
            ReleaseJudging(p);
            return 0;
        }
    }
    if (count == 0) return 1;  // nothing to judge: all traffic alone
    char reason[kErrorLen] = "";
    if (p->rawsharkBlock.onePass && JudgesAvailable()) {
        const JudgesSink sink{p, JudgedRow, nullptr, JudgedMessage, JudgedKind, nullptr};
        p->judges = JudgesStartStream(&p->rawsharkBlock, linkType, p->filters, count, &sink, reason);
    } else {
        if (p->rawsharkBlock.onePass)
            DEBUG_LOG("info,lumo_judge is not in the program folder: one rawshark per filter");
        const RawsharkSink sink{p, RawsharkVerdict, JudgedMessage};
        p->rawshark = RawsharkMngrStart(&p->rawsharkBlock, linkType, p->filters, count, &sink, reason);
    }
    if (!p->judges && !p->rawshark) {
        ErrorSet(err, "The filters cannot be judged: %s", reason);
        DEBUG_LOG("err,%s", reason);
        ReleaseJudging(p);
        return 0;
    }
    return 1;
}

namespace {

int StartCapture(LivePipeline* p, char* err) {
    const CaptureCallbacks callbacks{p, OnPacket, OnDrops, OnCaptureEnded};
    char reason[kErrorLen] = "";
    SharedTextStore(&p->captureEnd, "", 0);
    if (!CaptureStartThread(p->capture, &p->captureBlock, &callbacks, reason)) {
        ErrorSet(err, "The capture cannot be started: %s", reason);
        return 0;
    }
    p->capturing = 1;
    return 1;
}

}  // namespace

// ---------------------------------------------------------------- life

int LivePipelineInit(LivePipeline* p, int binCount, int64_t interval, char* err) {
    p->binCount = binCount;
    p->count = 0;
    p->judges = nullptr;
    p->rawshark = nullptr;
    p->capturing = 0;
    SharedTextStore(&p->captureEnd, "", 0);
    p->capture = CaptureNew();
    if (!p->capture || !PacketRingInit(&p->ring, static_cast<uint32_t>(binCount), interval)) {
        ErrorSet(err, "out of memory for the packet ring and %d intervals", binCount);
        CaptureFree(p->capture);
        p->capture = nullptr;
        return 0;
    }
    return 1;
}

int LivePipelineKeepRecent(LivePipeline* p, uint64_t bytes) {
    RecentPacketsFree(&p->recent);
    return RecentPacketsInit(&p->recent, bytes, p->captureBlock.iface.linkType);
}

void LivePipelineFree(LivePipeline* p) {
    if (!p->capture) return;
    LivePipelineStop(p);
    ReleaseJudging(p);
    CaptureFree(p->capture);  // an open dump file is closed properly
    p->capture = nullptr;
    PacketRingFree(&p->ring);
    RecentPacketsFree(&p->recent);
}

int LivePipelineListInterfaces(LivePipeline* p, int max, char* err) {
    memset(p->interfaces, 0, sizeof p->interfaces);
    p->interfaceCount = 0;
    if (max > kLiveInterfaceMax) max = kLiveInterfaceMax;
    int n = CaptureGetInterfaceList(max, p->interfaces, err);
    if (n < 0) return -1;
    if (n == 0) {
        ErrorSet(err, "Network Interface is not found.");
        return 0;
    }
    p->interfaceCount = n > max ? max : n;
    return p->interfaceCount;
}

int LivePipelineChooseInterface(const LivePipeline* p, const char* wanted, int required, char* err) {
    for (int i = 0; i < p->interfaceCount; ++i) {
        if (strcmp(p->interfaces[i].name, wanted) == 0) return i;
    }
    if (!required && p->interfaceCount > 0) return 0;
    std::string names;
    for (int i = 0; i < p->interfaceCount; ++i) names += std::string(i ? ", " : "") + p->interfaces[i].name;
    ErrorSet(err, "unknown interface %s (the interfaces are: %s)", wanted, names.c_str());
    return -1;
}

int LivePipelineStart(LivePipeline* p, const CaptureBlock* capture, const RawsharkBlock* rawshark,
                      const FilterEntry* entries, int count, char* err) {
    p->captureBlock = *capture;
    RecentPacketsReset(&p->recent, capture->iface.linkType);
    if (!LivePipelineJudge(p, rawshark, capture->iface.linkType, entries, count, err)) return 0;
    CapturePacketHandlerControl(p->capture, 1);
    if (!StartCapture(p, err)) {
        LivePipelineStop(p);
        return 0;
    }
    return 1;
}

int LivePipelineRestartFilters(LivePipeline* p, const FilterEntry* entries, int count, char* err) {
    CapturePacketHandlerControl(p->capture, 0);
    ReleaseJudging(p);
    PacketRingReset(&p->ring);
    RawsharkBlock rawshark = p->rawsharkBlock;
    if (!LivePipelineJudge(p, &rawshark, p->captureBlock.iface.linkType, entries, count, err)) return 0;
    CapturePacketHandlerControl(p->capture, 1);
    return 1;
}

int LivePipelineRestart(LivePipeline* p, const CaptureBlock* capture, const RawsharkBlock* rawshark, int64_t interval,
                        const FilterEntry* entries, int count, char* err) {
    CaptureStopThread(p->capture);
    p->capturing = 0;
    ReleaseJudging(p);
    PacketRingReset(&p->ring);
    PacketRingSetInterval(&p->ring, interval);
    p->captureBlock = *capture;
    RecentPacketsReset(&p->recent, capture->iface.linkType);
    if (!LivePipelineJudge(p, rawshark, capture->iface.linkType, entries, count, err)) return 0;
    return StartCapture(p, err);
}

void LivePipelineStopCapture(LivePipeline* p) {
    // Switched on through the stop: the packets captured before it that the
    // helper still held, and the drops it counted last, are counted (they
    // were lost while the switch went off first).
    CaptureStopThread(p->capture);
    CapturePacketHandlerControl(p->capture, 0);
    p->capturing = 0;
}

void LivePipelineStop(LivePipeline* p) {
    // Nothing is read after this stop: no packet need wait for it.
    CapturePacketHandlerControl(p->capture, 0);
    CaptureStopThread(p->capture);
    p->capturing = 0;
    // No packet can reach the judging any more; its counters stay.
    JudgesStop(p->judges);
    p->judges = nullptr;
    RawsharkMngrStop(p->rawshark);
    p->rawshark = nullptr;
}

// ---------------------------------------------------------------- readings

const PacketRing* LivePipelineRing(const LivePipeline* p) { return &p->ring; }

int LivePipelineMessage(const LivePipeline* p, int f, char* out) {
    out[0] = '\0';
    if (f < 0 || f >= p->count) return 0;
    SharedTextLoad(&p->message[f], out);
    return 1;
}

int LivePipelineRefused(const LivePipeline* p, int f) {
    return f >= 0 && f < p->count ? p->refused[f].load(std::memory_order_relaxed) : RefusedNone;
}

int LivePipelineDecidedThrough(const LivePipeline* p, int64_t bin) {
    // Every packet captured in the bin has reached the ring: packets reach
    // it some time after their capture (a block of the kernel's ring, a
    // pipe, a judge that holds the capture up), so the bin's end on the
    // capture clock must be behind what the capture has handed on.
    int64_t first;
    if (p->capture && PacketRingFirstTime(&p->ring, &first)) {
        const int64_t interval = p->ring.interval.load(std::memory_order_relaxed);
        if (CaptureHandedThrough(p->capture) < first + (bin + 1) * interval) return 0;
    }
    const uint64_t stored = PacketRingCount(&p->ring);
    for (int f = 0; f < p->count; ++f) {
        // a judge that has ended decides nothing more
        if (p->judges && !JudgesRunning(p->judges)) continue;
        if (p->rawshark && RawsharkMngrEnded(p->rawshark, f)) continue;
        const SampleCounter* counter = &p->counter[f];
        // lastBin before cursor: a reader that moved the cursor on moved lastBin first
        if (counter->lastBin.load(std::memory_order_acquire) > bin) continue;
        if (counter->cursor.load(std::memory_order_acquire) < stored) return 0;
    }
    return 1;
}

int LivePipelineJudging(const LivePipeline* p) {
    if (p->judges) return JudgesRunning(p->judges);
    if (p->rawshark) return RawsharkMngrRunning(p->rawshark);
    return 1;
}

RecentPacketsHeld LivePipelineRecentHeld(LivePipeline* p) {
    RecentPacketsHeld held = RecentPacketsWhatIsHeld(&p->recent);
    int64_t first = 0;
    if (held.heldFrom != INT64_MIN && held.heldFrom != INT64_MAX && PacketRingFirstTime(&p->ring, &first)) {
        held.heldFrom -= first;
    }
    return held;
}

int LivePipelineSavePackets(LivePipeline* p, int64_t fromUs, int64_t toUs, const char* filterText, const char* out,
                            uint64_t* saved, char* warning, char* err) {
    *saved = 0;
    warning[0] = '\0';
    int64_t first = 0;
    if (p->recent.capacity == 0) {
        ErrorSet(err, "recent packets are not kept (recent_packets_mb is 0)");
        return 0;
    }
    if (!PacketRingFirstTime(&p->ring, &first)) {
        ErrorSet(err, "no packet has been captured yet");
        return 0;
    }
    // the held packets as a capture file the judge reads, beside the output
    const int filtered = filterText && filterText[0];
    std::string bytes;
    uint64_t count = 0;
    int64_t firstUs = 0;
    RecentPacketsCopyPcap(&p->recent, first + fromUs, first + toUs, filtered, &bytes, &count, &firstUs);
    if (count == 0) {
        ErrorSet(err, "no packet of that range is held any more");
        return 0;
    }
    std::string held = std::string(out) + ".heldXXXXXX";
    const int fd = mkstemp(held.data());
    if (fd < 0) {
        ErrorSet(err, "cannot write %s: %s", out, strerror(errno));
        return 0;
    }
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    const int closed = close(fd) == 0;
    if (written < bytes.size() || !closed) {
        ErrorSet(err, "cannot write %s: %s", out, strerror(errno ? errno : EIO));
        unlink(held.c_str());
        return 0;
    }
    // the range as time since that file's first packet, in nanoseconds
    const int64_t fromNs = (first + fromUs - firstUs) * 1000, toNs = (first + toUs - firstUs) * 1000;
    const int ok = PacketSaveRange(held.c_str(), filterText, fromNs, toNs, out, saved, warning, err);
    unlink(held.c_str());
    return ok;
}

int LivePipelineCaptureEnded(const LivePipeline* p, char* out) {
    SharedTextLoad(&p->captureEnd, out);
    return out[0] != '\0';
}
