// SPDX-License-Identifier: GPL-2.0-or-later
// liverows.cpp - lumo's view and rows from the ring and the counters.
#include "shell/liverows.h"

#include <cstdio>
#include <vector>

#include "pipeline/packetring.h"
#include "platform/platform.h"

static_assert(kGraphMessageSize == kSharedTextSize, "a row holds a whole message of its judge");

void LiveViewAt(GraphView* view, const LivePipeline* pipeline, int64_t now, int64_t samplingInterval, int width) {
    const PacketRing* ring = LivePipelineRing(pipeline);
    *view = GraphView{};
    view->width = width;
    view->columnTime = samplingInterval;
    int64_t first = 0;
    view->timeKnown = PacketRingFirstStamp(ring, &first);
    PacketRingFirstTime(ring, &view->clockBase);
    int64_t frequency = PerfFrequency();
    if (view->timeKnown && frequency > 0) {
        // 128-bit: a nanosecond counter's difference times a million leaves
        // 64 bits after about 2.5 hours
        __int128 elapsed = static_cast<__int128>(now - first) * 1000000;
        view->rightEdge = static_cast<int64_t>(elapsed / frequency);
    }
}

void LiveRowsDropNotice(GraphRows* rows, const PacketRing* ring) {
    uint64_t kernel = 0, iface = 0;
    PacketRingDrops(ring, &kernel, &iface);
    rows->notice[0] = '\0';
    rows->noticeTip[0] = '\0';
    if (kernel == 0 && iface == 0) return;
    if (kernel && iface) {
        snprintf(rows->notice, sizeof rows->notice, "dropped %llu (kernel), %llu (interface)",
                 static_cast<unsigned long long>(kernel), static_cast<unsigned long long>(iface));
    } else {
        snprintf(rows->notice, sizeof rows->notice, "dropped %llu (%s)",
                 static_cast<unsigned long long>(kernel ? kernel : iface), kernel ? "kernel" : "interface");
    }
    snprintf(rows->noticeTip, sizeof rows->noticeTip,
             "Packets the capture missed since it started: the kernel's capture buffer was full (kernel) or the "
             "interface dropped them (interface). The graph and the counts leave them out. Fewer filters, a "
             "capture filter or one-pass judging help the judges keep up.");
}

// Filter f's row from its counter: bytes and packets of bins[0..bins), its
// message, its calculation.
static void ReadFilter(const LivePipeline* pipeline, int f, int64_t now, uint64_t* bytes, uint64_t* packets,
                       CalcCell* calc, int bins, GraphRow* row) {
    const PacketRing* ring = LivePipelineRing(pipeline);
    SampleCounterRead(&pipeline->counter[f], ring, now, bytes, packets, bins);
    LivePipelineMessage(pipeline, f, row->message);
    row->refused = LivePipelineRefused(pipeline, f);
    if (row->entry.calc != CalcNone) {
        SampleCounterReadCalc(&pipeline->counter[f], ring, now, calc, bins);
        row->calcKind = pipeline->calcKind[f].load(std::memory_order_relaxed);
    }
}

int LiveRowsFill(GraphRows* rows, const GraphView* view, const LivePipeline* pipeline, int64_t now,
                 const FilterEntry* entries, int count, const int* visible, int selected) {
    const int columns = GraphViewColumns(view);
    if (!GraphRowsReset(rows, columns)) return 0;
    GraphRowsSetFilters(rows, entries, count, visible, selected);
    const PacketRing* ring = LivePipelineRing(pipeline);
    int bins = columns < pipeline->binCount ? columns : pipeline->binCount;
    rows->known = bins;
    SampleCounterRead(&ring->total, ring, now, rows->all.bytes, rows->all.packets, bins);
    rows->allOnly = pipeline->count == 0;
    PacketRingReadDrops(ring, now, rows->dropped, bins);
    rows->droppedKnown = 1;
    LiveRowsDropNotice(rows, ring);
    for (int i = 0; i < rows->count; ++i) {
        GraphRow* row = &rows->filter[i];
        row->present = i < pipeline->count;
        if (row->present) ReadFilter(pipeline, i, now, row->bytes, row->packets, row->calc, bins, row);
    }
    return 1;
}

int LiveRowsFillFolded(GraphRows* rows, const GraphView* view, const LivePipeline* pipeline, int64_t now, int zoom,
                       const FilterEntry* entries, int count, const int* visible, int selected) {
    if (zoom <= 1) return LiveRowsFill(rows, view, pipeline, now, entries, count, visible, selected);
    const int W = GraphViewColumns(view);
    if (!GraphRowsReset(rows, W)) return 0;
    GraphRowsSetFilters(rows, entries, count, visible, selected);
    const PacketRing* ring = LivePipelineRing(pipeline);
    // column j holds the bins whose group (bin / zoom) is nowBin / zoom - j
    const int64_t nowBin = PacketRingBinAt(ring, now);
    const int64_t group = nowBin / zoom;
    int64_t span = nowBin - (group - W + 1) * zoom + 1;  // bins from the oldest column's first to now's
    int bins = static_cast<int>(span < pipeline->binCount ? span : pipeline->binCount);
    std::vector<uint64_t> a(static_cast<size_t>(bins)), b(static_cast<size_t>(bins));
    std::vector<CalcCell> c(static_cast<size_t>(bins));
    auto fold = [&](const uint64_t* from, uint64_t* to) {
        for (int k = 0; k < bins; ++k) {
            int64_t j = group - (nowBin - k) / zoom;
            if (j >= 0 && j < W) to[j] += from[k];
        }
    };
    rows->known = static_cast<int>((static_cast<int64_t>(bins) + zoom - 1) / zoom);
    SampleCounterRead(&ring->total, ring, now, a.data(), b.data(), bins);
    fold(a.data(), rows->all.bytes);
    fold(b.data(), rows->all.packets);
    rows->allOnly = pipeline->count == 0;
    PacketRingReadDrops(ring, now, a.data(), bins);
    fold(a.data(), rows->dropped);
    rows->droppedKnown = 1;
    LiveRowsDropNotice(rows, ring);
    for (int i = 0; i < rows->count; ++i) {
        GraphRow* row = &rows->filter[i];
        row->present = i < pipeline->count;
        if (!row->present) continue;
        ReadFilter(pipeline, i, now, a.data(), b.data(), c.data(), bins, row);
        fold(a.data(), row->bytes);
        fold(b.data(), row->packets);
        if (row->entry.calc != CalcNone) {
            for (int k = 0; k < bins; ++k) {
                int64_t j = group - (nowBin - k) / zoom;
                if (j >= 0 && j < W) CalcCellAdd(&row->calc[j], &c[static_cast<size_t>(k)]);
            }
        }
    }
    return 1;
}
