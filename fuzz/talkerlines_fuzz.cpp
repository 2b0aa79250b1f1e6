// SPDX-License-Identifier: GPL-2.0-or-later
// talkerlines_fuzz.cpp - lumo's reader of lumo_judge -P's lines (the
// talkers of a file) over any bytes: every record names a pair that was
// named before it, and the talkers of any stretch and the CSV of any
// interval come out of what was read without fault.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz.h"
#include "pipeline/talkers.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int64_t interval = 1 + FuzzTakeChoice(&data, &size, 256) * 1000;
    TalkerIndex index;
    TalkersLines lines;
    lines.index = &index;
    const char* text = reinterpret_cast<const char*>(data);
    for (size_t at = 0; at < size;) {
        const char* end = static_cast<const char*>(memchr(text + at, '\n', size - at));
        const size_t length = end ? static_cast<size_t>(end - (text + at)) : size - at;
        if (!TalkersHearLine(&lines, text + at, length)) break;
        at += length + 1;
    }
    for (const TalkerEntry& e : index.entries) {
        if (e.pair < -1 || e.pair >= static_cast<int32_t>(index.pairs.size())) abort();
    }
    TalkersSort(&index);
    uint64_t all = 0;
    const std::vector<Talker> top = TalkersTop(&index, INT64_MIN, INT64_MAX, 5, &all);
    for (size_t k = 1; k < top.size(); ++k) {
        if (top[k].bytes > top[k - 1].bytes) abort();
    }
    TalkersReadout(&index, INT64_MIN, INT64_MAX);
    FILE* out = fopen("/dev/null", "w");
    if (out) {
        TalkersWriteCsv(&index, interval, out);
        fclose(out);
    }
    return 0;
}
