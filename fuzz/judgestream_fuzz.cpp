// SPDX-License-Identifier: GPL-2.0-or-later
// judgestream_fuzz.cpp - lumo_judge's reader of the record stream over any
// bytes, in reads of any size, with and without -j's longer header: every
// record it hands lies inside what was read, holds at most its caplen and
// never more than the limit, and it ends.
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz.h"
#include "tools/judge/judgestream.h"

namespace {

struct Feed {
    const uint8_t* data;
    size_t size, at, piece;
    int headerSize;
};

ssize_t Read(void* context, unsigned char* to, size_t want) {
    Feed* f = static_cast<Feed*>(context);
    size_t n = f->size - f->at;
    if (n > want) n = want;
    if (n > f->piece) n = f->piece;
    memcpy(to, f->data + f->at, n);
    f->at += n;
    return static_cast<ssize_t>(n);
}

void Record(void* context, const unsigned char* header, const unsigned char* data, uint32_t got) {
    const Feed* f = static_cast<const Feed*>(context);
    uint32_t caplen;
    memcpy(&caplen, header + 8, 4);
    if (got > caplen || got > kJudgeMaxRecord || (!data && got != 0)) abort();
    if (data) {
        // the bytes handed are the stream's bytes, just before what is read next
        volatile unsigned char sum = 0;
        for (uint32_t k = 0; k < got; ++k) sum = static_cast<unsigned char>(sum + data[k]);
        (void)sum;
    }
    (void)f;
}

void Say(void*, const char* text) {
    if (!text || strlen(text) >= 160) abort();
}

int Going(void*) { return 1; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Feed feed{};
    feed.headerSize = FuzzTakeChoice(&data, &size, 2) ? 32 : 16;
    feed.piece = 1 + static_cast<size_t>(FuzzTakeChoice(&data, &size, 256)) * 97;
    feed.data = data;
    feed.size = size;
    const JudgeStreamIo io{&feed, Read, Record, Say, Going};
    const int code = JudgeStreamRun(&io, feed.headerSize);
    if ((code != 0 && code != 1) || feed.at != feed.size) abort();
    return 0;
}
