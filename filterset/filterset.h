// SPDX-License-Identifier: GPL-2.0-or-later
// filterset.h - the ".fs" text file of a filter set (the record itself is
// platform/filterentry.h).
//
// A ".fs" line is  "TEXT",UNIT,SCALE,COLOR[,STYLE]  written with CR LF; the
// reader takes LF or CR LF, comments, blanks and missing trailing fields.
// A double quote in TEXT is written doubled: "frame contains ""GET""".
// UNIT is a unit keyword or a calculation "avg(FIELD)" (sum, min, max, avg,
// count), which an earlier reader takes for bps; STYLE ("impulse", "bar",
// "step", "dots", "stacked") is written only when it is not the line, and an earlier
// reader ignores it.
#pragma once

#include "platform/filterentry.h"

// What a load left out or took for its default, line by line.
struct FilterSetReport {
    int unusable;     // the file cannot be read, or holds something but not one filter
    int problems;     // findings in text
    char text[1024];  // "line 3: "furlongs" is not a unit; bps is used; ..." (cut with "...")
};

// Reads a ".fs" file into entries[0..], at most max of them, and returns how
// many were read. The caller resets the array first. report (may be null)
// says what was left out (lines that are no filter, filters past max or
// longer than kFilterTextMax) or taken for its default (an unknown unit,
// scale, colour or style); unusable is set when the file cannot be opened or
// holds no filter among lines that are not blank or comments (binary
// garbage): the caller then keeps the set it had. UI thread (the offline
// export reads on its main thread).
int FilterSetLoad(const char* path, FilterEntry* entries, int max, FilterSetReport* report);

// FilterSetLoad without a report: 0 also when the file cannot be opened.
int FilterSetLoadFilterSet(const char* path, FilterEntry* entries, int max);

// Writes the first count entries (none when count <= 0) as a ".fs" file with
// CR LF line ends, replacing any file as a whole: when the new file cannot be
// written in full the old one stays. Returns 1, or 0 when it cannot be
// created or written.
int FilterSetSaveFilterSet(const char* path, const FilterEntry* entries, int count);
