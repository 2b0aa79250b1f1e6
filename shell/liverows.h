// SPDX-License-Identifier: GPL-2.0-or-later
// liverows.h - lumo's graph rows: the view of a moment and each filter's
// counts up to it, read from the live pipeline's ring and counters. What the
// window draws, reads out under the pointer and exports, and what headless
// lumo writes, is filled here. The pipeline's owner's thread.
#pragma once

#include <cstdint>

#include "capture/livepipeline.h"
#include "graph/graphrows.h"
#include "platform/filterentry.h"

// The view of `width` columns of samplingInterval microseconds whose right
// edge is the PerfCounter reading now: its time since the first packet (no
// time before a packet is stored), the clock time of that packet.
void LiveViewAt(GraphView* view, const LivePipeline* pipeline, int64_t now, int64_t samplingInterval, int width);

// Fills rows for view at the same reading now: the filter rows of
// entries[0..count) with their visibility and the selection, each filter's
// bytes and packets per interval from the pipeline's counter (a filter the
// pipeline does not judge is not present), its last message, all traffic,
// the packets the capture missed per interval and, when it missed any, the
// legend's notice (LiveRowsDropNotice); at most the pipeline's binCount
// columns, older ones 0. With no filter judged the graph shows all traffic
// alone. Returns 1, or 0 when the rows cannot be allocated.
int LiveRowsFill(GraphRows* rows, const GraphView* view, const LivePipeline* pipeline, int64_t now,
                 const FilterEntry* entries, int count, const int* visible, int selected);

// The notice of packets the capture missed since the counters started
// ("dropped 1234 (kernel)", and the interface's when it reports any) with
// its tip, into rows; both empty when none was missed.
void LiveRowsDropNotice(GraphRows* rows, const PacketRing* ring);

// The same with `zoom` intervals folded into each column (the paused
// graph's look back through the counters): column j sums the intervals
// whose number divided by zoom is the present one's divided by zoom, less j;
// view's column time is zoom sampling intervals. Allocates (UI thread,
// paused only). zoom 1 is LiveRowsFill.
int LiveRowsFillFolded(GraphRows* rows, const GraphView* view, const LivePipeline* pipeline, int64_t now, int zoom,
                       const FilterEntry* entries, int count, const int* visible, int selected);
