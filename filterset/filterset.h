// SPDX-License-Identifier: GPL-2.0-or-later
// filterset.h - the ".fs" text file of a filter set (the record itself is
// platform/filterentry.h).
//
// A ".fs" line is  "TEXT",UNIT,SCALE,COLOR[,STYLE]  written with CR LF; the
// reader takes LF or CR LF, comments, blanks and missing trailing fields.
// UNIT is a unit keyword or a calculation "avg(FIELD)" (sum, min, max, avg,
// count), which an earlier reader takes for bps; STYLE ("impulse", "bar",
// "step", "dots") is written only when it is not the line, and an earlier
// reader ignores it.
#pragma once

#include "platform/filterentry.h"

// Reads a ".fs" file into entries[0..], at most max of them, and returns how
// many were read (0 when the file cannot be opened). The caller resets the
// array first. UI thread (the offline export reads on its main thread).
int FilterSetLoadFilterSet(const char* path, FilterEntry* entries, int max);

// Writes the first count entries (none when count <= 0) as a ".fs" file with
// CR LF line ends, replacing any file as a whole: when the new file cannot be
// written in full the old one stays. Returns 1, or 0 when it cannot be
// created or written.
int FilterSetSaveFilterSet(const char* path, const FilterEntry* entries, int count);
