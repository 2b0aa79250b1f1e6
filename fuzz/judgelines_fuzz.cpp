// SPDX-License-Identifier: GPL-2.0-or-later
// judgelines_fuzz.cpp - lumo's reader of a judge's output over any bytes,
// read in pieces of any size through a pipe, for every shape of row line:
// each line it hands is parsed, and what a parse says stays in bounds.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz.h"
#include "pipeline/judgelines.h"

namespace {

struct Check {
    JudgeLineFormat format;
    int lines;
};

int Take(void* context, const char* text, int size) {
    Check* c = static_cast<Check*>(context);
    if (size < 0 || memchr(text, '\n', static_cast<size_t>(size))) abort();
    JudgeLine line;
    const int kind = JudgeLineParse(&c->format, text, size, &line);
    switch (kind) {
        case JudgeLineRow:
            for (int p = 0; p < c->format.verdicts; ++p) {
                if (line.verdicts[p] != '0' && line.verdicts[p] != '1') abort();
            }
            if (c->format.shape == JudgeShapeRecord && (line.nsecs < 0 || line.nsecs > 999999999)) abort();
            if ((c->format.shape == JudgeShapeNumbered || c->format.shape == JudgeShapeMark) && line.frame == 0)
                abort();
            break;
        case JudgeLineFilter:
        case JudgeLineField:
        case JudgeLineKindOf:
            if (line.position < 0 || line.position >= c->format.verdicts) abort();
            break;
        default: break;
    }
    if (line.text && (line.textLength < 0 || line.textLength > size)) abort();
    ++c->lines;
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 60000) return 0;  // what a pipe holds without a reader
    Check c{};
    c.format.shape = FuzzTakeChoice(&data, &size, 4);
    c.format.verdicts = 1 + FuzzTakeChoice(&data, &size, FilterSetMax);
    c.format.calcMask = static_cast<uint32_t>(FuzzTakeChoice(&data, &size, 256)) & ((1u << c.format.verdicts) - 1);
    const int piece = 1 + FuzzTakeChoice(&data, &size, 64);
    int fds[2];
    if (pipe2(fds, O_NONBLOCK) != 0) abort();
    JudgeOutput output{};
    for (size_t at = 0; at < size;) {
        const size_t n = size - at < static_cast<size_t>(piece) ? size - at : static_cast<size_t>(piece);
        if (write(fds[1], data + at, n) != static_cast<ssize_t>(n)) abort();
        at += n;
        if (JudgeOutputRead(&output, fds[0]) < 0) abort();
        JudgeOutputTake(&output, Take, &c);
    }
    close(fds[1]);
    while (JudgeOutputRead(&output, fds[0]) > 0) JudgeOutputTake(&output, Take, &c);
    JudgeOutputTake(&output, Take, &c);
    close(fds[0]);
    JudgeOutputFree(&output);
    return 0;
}
