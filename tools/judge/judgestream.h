// SPDX-License-Identifier: GPL-2.0-or-later
// judgestream.h - lumo_judge's reader of the record stream it judges (-d):
// records of a 16-byte pcap record header (32 with -j) and the captured
// bytes, from reads of any size. Plain functions over a buffer; the judge
// hands it its reads and takes the records, so the framing runs (and is
// fuzzed) without the engine.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr uint32_t kJudgeMaxRecord = 16u << 20;  // a record longer than this is read through, not judged
constexpr size_t kJudgeReadBlock = 256 * 1024;

struct JudgeStreamIo {
    void* context;
    // Reads at most want bytes into to. Returns the bytes read, 0 at end of
    // input, -1 on an error.
    ssize_t (*read)(void* context, unsigned char* to, size_t want);
    // One record: its header (headerSize bytes) and got of its caplen
    // captured bytes (data null and got 0 for a record over the limit; got
    // below caplen for one the end of input cut short).
    void (*record)(void* context, const unsigned char* header, const unsigned char* data, uint32_t got);
    // A word of the judge on the way ("input ends inside ...").
    void (*say)(void* context, const char* text);
    // 1 to go on after a record (0: the output cannot be written).
    int (*going)(void* context);
};

// Reads records until the end of input. Returns the exit code: 0 at an end
// between records, 1 at an end inside one, a read error or a stop.
int JudgeStreamRun(const JudgeStreamIo* io, int headerSize);
