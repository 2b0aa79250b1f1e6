// SPDX-License-Identifier: GPL-2.0-or-later
// rawsharklines_fuzz.cpp - lumo's reader of a rawshark's output over any
// bytes, in reads of any size: verdicts are 0 or 1 and messages stay in
// their bounds.
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz.h"
#include "pipeline/rawsharklines.h"

namespace {

void Verdict(void*, int matched) {
    if (matched != 0 && matched != 1) abort();
}

void Message(void*, const char* text, int length) {
    if (length < 0 || length > kRawsharkBufferSize || memchr(text, '\n', static_cast<size_t>(length))) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int piece = 1 + FuzzTakeChoice(&data, &size, 256);
    static RawsharkLines lines;
    memset(&lines, 0, sizeof lines);
    const RawsharkLinesHandler handler{nullptr, Verdict, Message};
    for (size_t at = 0; at < size;) {
        size_t room = static_cast<size_t>(kRawsharkBufferSize - lines.fill);
        size_t n = size - at < static_cast<size_t>(piece) ? size - at : static_cast<size_t>(piece);
        if (n > room) n = room;
        if (n == 0) abort();  // a full buffer is always taken
        memcpy(lines.buffer + lines.fill, data + at, n);
        at += n;
        RawsharkLinesTakeRead(&lines, static_cast<int>(n), &handler);
        if (lines.fill < 0 || lines.fill >= kRawsharkBufferSize) abort();
    }
    return 0;
}
