// SPDX-License-Identifier: GPL-2.0-or-later
// fs_fuzz.cpp - the ".fs" reader over any bytes, and its round trip: a set
// it read, written and read again, is the same set.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "filterset/filterset.h"
#include "fuzz/fuzz.h"

namespace {

void Same(const FilterEntry& a, const FilterEntry& b) {
    if (strcmp(a.filterText, b.filterText) != 0 || a.autoColor != b.autoColor || (!a.autoColor && a.color != b.color) ||
        a.autoScale != b.autoScale || (!a.autoScale && a.scale != b.scale) || a.unit != b.unit || a.calc != b.calc ||
        (a.calc != CalcNone && strcmp(a.calcField, b.calcField) != 0) || a.style != b.style ||
        a.percentile != b.percentile) {
        fprintf(stderr,
                "fs round trip: \"%s\" %d/%06x %d/%lld unit %d calc %d(%s) style %d p%d read back as \"%s\" %d/%06x "
                "%d/%lld unit %d calc %d(%s) style %d p%d\n",
                a.filterText, a.autoColor, a.color, a.autoScale, static_cast<long long>(a.scale), a.unit, a.calc,
                a.calcField, a.style, a.percentile, b.filterText, b.autoColor, b.color, b.autoScale,
                static_cast<long long>(b.scale), b.unit, b.calc, b.calcField, b.style, b.percentile);
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FilterEntry first[FilterSetMax], again[FilterSetMax];
    const std::string path = FuzzScratch() + "/in.fs", saved = FuzzScratch() + "/out.fs";
    FuzzWriteFile(path, data, size);
    ResetFilterEntries(first, FilterSetMax);
    FilterSetReport report;
    const int n = FilterSetLoad(path.c_str(), first, FilterSetMax, &report);
    if (n < 0 || n > FilterSetMax || (report.unusable && n != 0)) abort();
    if (strnlen(report.text, sizeof report.text) == sizeof report.text) abort();
    if (n == 0) return 0;
    if (!FilterSetSaveFilterSet(saved.c_str(), first, n)) abort();
    ResetFilterEntries(again, FilterSetMax);
    FilterSetReport second;
    if (FilterSetLoad(saved.c_str(), again, FilterSetMax, &second) != n || second.unusable || second.problems) {
        fprintf(stderr, "fs round trip: %d filters written, read back: %s\n", n, second.text);
        abort();
    }
    for (int i = 0; i < n; ++i) Same(first[i], again[i]);
    return 0;
}
