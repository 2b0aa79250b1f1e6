// SPDX-License-Identifier: GPL-2.0-or-later
// filterentry.h - one display filter with its scale, unit, colour,
// calculation and style, the set of at most 16, and their defaults: the
// record every layer passes along (the judges judge it, the graph draws it,
// the dialogs edit it, the ".fs" file stores it). Plain records and
// functions; no shared state.
#pragma once

#include <cstdint>

#include "platform/calc.h"

constexpr int FilterSetMax = 16;

// The longest display filter a set holds, in bytes: what a real filter
// needs (a long list of addresses or ports), far past the 255 of earlier
// versions.
constexpr int kFilterTextMax = 4095;

// Unit codes.
enum FilterUnit { UnitByte = 0, UnitBps = 1, UnitPacket = 2, UnitPps = 3 };

// The calculations (FilterCalc) are platform/calc.h's.
constexpr int kCalcFieldSize = 128;  // a field name, NUL included

// How a trace is drawn: the stepped line, or impulses, bars, steps, dots,
// or stacked: a band standing on the stacked filters before it of the same
// unit (for filters that split the traffic), all of them on one scale.
enum FilterStyle { StyleLine = 0, StyleImpulse = 1, StyleBar = 2, StyleStep = 3, StyleDots = 4, StyleStacked = 5 };

struct FilterEntry {
    char filterText[kFilterTextMax + 1];  // display filter, at most kFilterTextMax bytes; may be empty
    int32_t autoColor;                    // non-zero: color holds the default colour of the entry's position
    uint32_t color;                       // 0x00RRGGBB
    int32_t autoScale;                    // non-zero: the graph chooses the full scale
    int64_t scale;                        // fixed full scale in the entry's unit when autoScale is 0
    int32_t unit;                         // FilterUnit; 1 ("bps") when missing or unknown
    int32_t calc;                         // FilterCalc; CalcNone counts bytes or packets in unit
    char calcField[kCalcFieldSize];       // the field of calc, e.g. "tcp.analysis.ack_rtt"
    int32_t style;                        // FilterStyle
    // 95: a dotted line across the graph at the 95th percentile of the
    // shown intervals' values (its value in the legend's tip); 0: none.
    int32_t percentile;
};

struct FilterSet {
    FilterEntry entries[FilterSetMax];
    int32_t count;  // 0..16; entries count..15 hold default entries
};

// What a judge's message says of its filter: nothing taken back (how the
// judge ended, a note), the filter refused (nothing of it is counted), or
// its calculation refused (the packets are counted, the value is not).
// Bits, since a filter may hear both.
enum FilterRefusal { RefusedNone = 0, RefusedFilter = 1, RefusedCalc = 2 };

// The default colour of each position: green, red, yellow, ...
extern const uint32_t DefaultFilterColors[FilterSetMax];

// The unit keyword of a code as the file writes it: "byte", "bps", "packet",
// "pps"; any unknown code gives "bps".
const char* FilterUnitKeyword(int32_t unit);

// The keyword of a calculation ("sum", "min", "max", "avg", "count"; "" for
// none) and of a style ("line", "impulse", "bar", "step", "dots", "stacked").
const char* FilterCalcKeyword(int32_t calc);
const char* FilterStyleKeyword(int32_t style);

// The filter as the legend, the readout, the CSV headers and the messages
// name it: its text, or "all" for the empty filter (it counts every packet).
const char* FilterShownText(const FilterEntry* entry);

// 1 when the filter needs a judge: a filter text, or a calculation (an empty
// text then means every packet).
int FilterNeedsJudge(const FilterEntry* entry);

// Every entry i of entries[0..n-1] becomes the default entry of position i:
// empty text, automatic colour DefaultFilterColors[i], automatic scale 0,
// unit bps. The caller sets the count.
void ResetFilterEntries(FilterEntry* entries, int n);
