// SPDX-License-Identifier: GPL-2.0-or-later
// judgestream.cpp - the judge's record stream, framed.
#include "tools/judge/judgestream.h"

#include <cstdio>
#include <cstring>

namespace {

struct Input {
    const JudgeStreamIo* io;
    std::vector<unsigned char> bytes;  // read and not yet taken, from start
    size_t start = 0;
};

uint32_t Le32(const unsigned char* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Makes at least `need` bytes available from start, keeping the buffer
// compact. Returns 1, 0 at end of input (fewer bytes held), -1 on an error.
int Fill(Input* in, size_t need) {
    if (in->bytes.size() - in->start >= need) return 1;
    if (in->start > 0) {
        in->bytes.erase(in->bytes.begin(), in->bytes.begin() + static_cast<std::ptrdiff_t>(in->start));
        in->start = 0;
    }
    while (in->bytes.size() < need) {
        size_t want = need - in->bytes.size();
        if (want < kJudgeReadBlock) want = kJudgeReadBlock;
        const size_t have = in->bytes.size();
        in->bytes.resize(have + want);
        ssize_t got = in->io->read(in->io->context, in->bytes.data() + have, want);
        in->bytes.resize(have + (got > 0 ? static_cast<size_t>(got) : 0));
        if (got == 0) return 0;
        if (got < 0) return -1;
    }
    return 1;
}

// Reads and drops `count` bytes. Returns 1, 0 at end of input, -1 on error.
int Skip(Input* in, uint64_t count) {
    while (count > 0) {
        size_t held = in->bytes.size() - in->start;
        size_t take = held < count ? held : static_cast<size_t>(count);
        in->start += take;
        count -= take;
        if (count == 0) break;
        int r = Fill(in, 1);
        if (r <= 0) return r;
    }
    return 1;
}

}  // namespace

int JudgeStreamRun(const JudgeStreamIo* io, int headerSize) {
    Input in;
    in.io = io;
    in.bytes.reserve(2 * kJudgeReadBlock);
    char text[160];
    uint64_t records = 0;
    for (;;) {
        int r = Fill(&in, static_cast<size_t>(headerSize));
        size_t held = in.bytes.size() - in.start;
        if (r < 0) return 1;
        if (r == 0) {
            if (held == 0) return 0;  // end of input between records: the normal end
            snprintf(text, sizeof text, "input ends inside a record header (%zu of %d bytes)", held, headerSize);
            io->say(io->context, text);
            return 1;
        }
        unsigned char header[64];
        memcpy(header, in.bytes.data() + in.start, static_cast<size_t>(headerSize));
        in.start += static_cast<size_t>(headerSize);
        ++records;
        const uint32_t caplen = Le32(header + 8);
        if (caplen > kJudgeMaxRecord) {
            snprintf(text, sizeof text, "record %llu holds %u bytes, more than %u: not judged",
                     static_cast<unsigned long long>(records), caplen, kJudgeMaxRecord);
            io->say(io->context, text);
            int s = Skip(&in, caplen);
            if (s < 0) return 1;
            io->record(io->context, header, nullptr, 0);
            if (s == 0) return 1;
            if (!io->going(io->context)) return 1;
            continue;
        }
        r = Fill(&in, caplen);
        if (r < 0) return 1;
        const size_t got = in.bytes.size() - in.start;
        if (r == 0) {
            snprintf(text, sizeof text, "input ends inside record %llu (%zu of %u bytes)",
                     static_cast<unsigned long long>(records), got, caplen);
            io->say(io->context, text);
            io->record(io->context, header, in.bytes.data() + in.start, static_cast<uint32_t>(got));
            return 1;
        }
        io->record(io->context, header, in.bytes.data() + in.start, caplen);
        in.start += caplen;
        if (!io->going(io->context)) return 1;
    }
}
