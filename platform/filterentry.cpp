// SPDX-License-Identifier: GPL-2.0-or-later
// filterentry.cpp - the filter record's defaults and keywords.
#include "platform/filterentry.h"

#include <cstring>

const uint32_t DefaultFilterColors[FilterSetMax] = {
    0x00ff00, 0xff0000, 0xffff00, 0xff00ff, 0x00ffff, 0xff8000, 0x00ff80, 0xc0c0c0,
    0x008000, 0x800000, 0x808000, 0x800080, 0x008080, 0x804000, 0x008040, 0x808080,
};

const char* FilterUnitKeyword(int32_t unit) {
    switch (unit) {
        case UnitByte: return "byte";
        case UnitPacket: return "packet";
        case UnitPps: return "pps";
        default: return "bps";
    }
}

const char* FilterCalcKeyword(int32_t calc) {
    switch (calc) {
        case CalcSum: return "sum";
        case CalcMin: return "min";
        case CalcMax: return "max";
        case CalcAvg: return "avg";
        case CalcCount: return "count";
        default: return "";
    }
}

const char* FilterStyleKeyword(int32_t style) {
    switch (style) {
        case StyleImpulse: return "impulse";
        case StyleBar: return "bar";
        case StyleStep: return "step";
        case StyleDots: return "dots";
        case StyleStacked: return "stacked";
        default: return "line";
    }
}

const char* FilterShownText(const FilterEntry* entry) { return entry->filterText[0] ? entry->filterText : "all"; }

int FilterNeedsJudge(const FilterEntry* entry) { return entry->filterText[0] != '\0' || entry->calc != CalcNone; }

void ResetFilterEntries(FilterEntry* entries, int n) {
    for (int i = 0; i < n; ++i) {
        FilterEntry& e = entries[i];
        memset(&e, 0, sizeof e);
        e.autoColor = 1;
        e.color = DefaultFilterColors[i % FilterSetMax];
        e.autoScale = 1;
        e.scale = 0;
        e.unit = UnitBps;
    }
}
