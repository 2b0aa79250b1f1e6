// SPDX-License-Identifier: GPL-2.0-or-later
// offlinerows.h - lumo_offline's graph rows, folded from what a reading run
// kept of a file: the window's view at its zoom and scroll position, the
// picture's and the CSV export's stretches of the file. The thread that owns
// the data, while no reading run adds to it.
#pragma once

#include <cstdint>

#include "graph/graphrows.h"
#include "offline/capfilereader.h"
#include "platform/filterentry.h"

// The view of `width` columns of columnTime microseconds (below 1 taken as
// 1) whose right edge is rightEdge, in the time of the file data holds; the
// file's first packet is time 0.
void OfflineViewOf(GraphView* view, const CaptureData* data, int width, int64_t columnTime, int64_t rightEdge);

// Fills rows for view from the data: the filter rows of entries[0..count)
// with their visibility, the selection and each filter's last message and
// refusal (messages: FilterSetMax texts, refused: FilterSetMax FilterRefusal
// bits, or null for none), and for every row its
// bytes and packets per column: all traffic, and each filter's items (its
// match bit set). With no filter the graph shows all traffic alone. The
// store's summary serves wide columns (pipeline/packetsummary.h). Returns 1,
// or 0 when the rows cannot be allocated.
int OfflineRowsFill(GraphRows* rows, const GraphView* view, const CaptureData* data, const FilterEntry* entries,
                    int count, const int* visible, int selected, const char (*messages)[kGraphMessageSize],
                    const int32_t* refused);
