// SPDX-License-Identifier: GPL-2.0-or-later
// judgelines.cpp - lumo_judge's lines, read.
//
//   parse    numbers, the row shapes, the "lumo_judge:" lines
//   output   a judge's bytes split into lines
#include "pipeline/judgelines.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kPrefixLength = sizeof kJudgeLinePrefix - 1;

bool StartsWith(const char* line, int size, const char* prefix) {
    int n = static_cast<int>(strlen(prefix));
    return size >= n && memcmp(line, prefix, static_cast<size_t>(n)) == 0;
}

// A decimal number of at most 19 digits at line[*at..size): returns 1 with
// *out and *at past it, 0 when there is none.
int Unsigned(const char* line, int size, int* at, uint64_t* out) {
    int p = *at;
    uint64_t v = 0;
    while (p < size && p - *at < 19 && line[p] >= '0' && line[p] <= '9') v = v * 10 + uint64_t(line[p++] - '0');
    if (p == *at || (p < size && line[p] >= '0' && line[p] <= '9')) return 0;
    *at = p;
    *out = v;
    return 1;
}

int Signed(const char* line, int size, int* at, int64_t* out) {
    int negative = *at < size && line[*at] == '-';
    int p = *at + negative;
    uint64_t v;
    if (!Unsigned(line, size, &p, &v) || v > static_cast<uint64_t>(INT64_MAX)) return 0;
    *at = p;
    *out = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    return 1;
}

int Blank(const char* line, int size, int* at) {
    if (*at >= size || line[*at] != ' ') return 0;
    ++*at;
    return 1;
}

// VERDICTS[ WORD...] from line[at..size) to the end of the line.
int Verdicts(const JudgeLineFormat* format, const char* line, int size, int at, JudgeLine* out) {
    const int k = format->verdicts;
    if (size - at < k) return 0;
    for (int p = 0; p < k; ++p) {
        if (line[at + p] != '0' && line[at + p] != '1') return 0;
    }
    out->verdicts = line + at;
    at += k;
    for (int p = 0; p < k; ++p) {
        if (!(format->calcMask & (1u << p))) continue;
        if (!Blank(line, size, &at)) return 0;
        int start = at;
        while (at < size && line[at] != ' ') ++at;
        if (!CalcCellParse(line + start, at - start, &out->cells[p])) return 0;
    }
    return at == size;
}

int Row(const JudgeLineFormat* format, const char* line, int size, JudgeLine* out) {
    int at = 0;
    switch (format->shape) {
        case JudgeShapeNumbered:
            if (!Unsigned(line, size, &at, &out->frame) || out->frame == 0 || !Blank(line, size, &at)) return 0;
            break;
        case JudgeShapeMark:
            if (size < 1 || line[0] != '=') return 0;
            at = 1;
            if (!Unsigned(line, size, &at, &out->frame) || out->frame == 0 || !Blank(line, size, &at)) return 0;
            break;
        case JudgeShapeRecord: {
            uint64_t nsecs, length;
            if (!Signed(line, size, &at, &out->secs) || !Blank(line, size, &at) || !Unsigned(line, size, &at, &nsecs) ||
                nsecs > 999999999 || !Blank(line, size, &at) || !Unsigned(line, size, &at, &length) ||
                length > UINT32_MAX || !Blank(line, size, &at)) {
                return 0;
            }
            out->nsecs = static_cast<int32_t>(nsecs);
            out->length = static_cast<uint32_t>(length);
            break;
        }
        default: break;
    }
    return Verdicts(format, line, size, at, out);
}

// "PREFIX I" with 1 <= I <= K at the start of the line, then `after`:
// returns 1 with the position (0-based) and *at past `after`.
int Position(const JudgeLineFormat* format, const char* line, int size, const char* prefix, char after, int* at,
             int32_t* position) {
    if (!StartsWith(line, size, prefix)) return 0;
    int p = static_cast<int>(strlen(prefix));
    uint64_t i;
    if (!Unsigned(line, size, &p, &i) || i < 1 || i > static_cast<uint64_t>(format->verdicts)) return 0;
    if (p >= size || line[p] != after) return 0;
    *at = p + 1;
    *position = static_cast<int32_t>(i - 1);
    return 1;
}

int Text(const char* line, int size, int at, int kind, JudgeLine* out) {
    out->text = line + at;
    out->textLength = size - at;
    return out->kind = kind;
}

int Number(const char* line, int size, const char* prefix, JudgeLine* out) {
    if (!StartsWith(line, size, prefix)) return 0;
    int at = static_cast<int>(strlen(prefix));
    int64_t v;
    if (!Signed(line, size, &at, &v) || at != size) return 0;
    out->number = v;
    return 1;
}

int Message(const JudgeLineFormat* format, const char* line, int size, JudgeLine* out) {
    int at = 0;
    if (Position(format, line, size, "lumo_judge: filter ", ':', &at, &out->position)) {
        return Text(line, size, 0, JudgeLineFilter, out);
    }
    if (Position(format, line, size, "lumo_judge: field ", ':', &at, &out->position)) {
        return Text(line, size, 0, JudgeLineField, out);
    }
    if (Position(format, line, size, "lumo_judge: kind ", ' ', &at, &out->position)) {
        out->number = CalcKindOfName(line + at, size - at);
        return out->kind = JudgeLineKindOf;
    }
    static const struct {
        const char* prefix;
        int kind;
    } kTexts[] = {{"lumo_judge: alone ", JudgeLineAlone},
                  {"lumo_judge: cut short: ", JudgeLineCutShort},
                  {"lumo_judge: damaged: ", JudgeLineDamaged},
                  {"lumo_judge: cannot open: ", JudgeLineCannotOpen}};
    for (const auto& t : kTexts) {
        if (StartsWith(line, size, t.prefix)) return Text(line, size, static_cast<int>(strlen(t.prefix)), t.kind, out);
    }
    if (Number(line, size, "lumo_judge: size ", out)) return out->kind = JudgeLineSize;
    if (Number(line, size, "lumo_judge: at ", out)) return out->kind = JudgeLineAt;
    if (Number(line, size, "lumo_judge: end ", out)) return out->kind = JudgeLineEnd;
    return Text(line, size, 0, JudgeLineNote, out);
}

}  // namespace

int JudgeLineParse(const JudgeLineFormat* format, const char* line, int size, JudgeLine* out) {
    out->kind = JudgeLineIgnored;
    out->position = -1;
    out->number = 0;
    out->frame = 0;
    out->secs = 0;
    out->nsecs = 0;
    out->length = 0;
    out->verdicts = nullptr;
    out->text = nullptr;
    out->textLength = 0;
    if (StartsWith(line, size, kJudgeLinePrefix)) return Message(format, line, size, out);
    if (Row(format, line, size, out)) out->kind = JudgeLineRow;
    return out->kind;
}

// ---------------------------------------------------------------- output

int JudgeOutputRead(JudgeOutput* output, int fd) {
    if (!output->buffer) {
        output->buffer = static_cast<char*>(malloc(kJudgeOutputSize));
        if (!output->buffer) return -2;
    }
    for (;;) {
        ssize_t got = read(fd, output->buffer + output->fill, static_cast<size_t>(kJudgeOutputSize - output->fill));
        if (got < 0 && errno == EINTR) continue;
        if (got > 0) output->fill += static_cast<int32_t>(got);
        return static_cast<int>(got);
    }
}

int JudgeOutputFull(const JudgeOutput* output) { return output->fill >= kJudgeOutputSize; }

int JudgeOutputTake(JudgeOutput* output, int (*take)(void* context, const char* line, int size), void* context) {
    char* start = output->buffer;
    char* end = start + output->fill;
    int all = 1;
    while (start < end) {
        char* lf = static_cast<char*>(memchr(start, '\n', static_cast<size_t>(end - start)));
        if (!lf) break;
        if (output->skipping) {
            // the end of an over-long line, handed on (or dropped) already
            output->skipping = 0;
            start = lf + 1;
            continue;
        }
        int size = static_cast<int>(lf - start);
        if (size > 0 && start[size - 1] == '\r') --size;
        if (!take(context, start, size)) {
            all = 0;
            break;
        }
        start = lf + 1;
    }
    int left = static_cast<int>(end - start);
    if (all && left == kJudgeOutputSize) {
        // A full buffer without a line end: the line is longer than any
        // judge writes. It is passed over to its end rather than held, so
        // it never stalls the lines after it.
        if (!output->skipping && StartsWith(start, left, kJudgeLinePrefix)) {
            take(context, start, kJudgeLineKeep);
        } else if (!output->skipping) {
            ++output->dropped;
        }
        output->skipping = 1;
        left = 0;
    } else if (output->skipping && all) {
        left = 0;  // more of the over-long line, still without its end
    }
    if (left > 0 && start != output->buffer) memmove(output->buffer, start, static_cast<size_t>(left));
    output->fill = left;
    return all;
}

void JudgeOutputFree(JudgeOutput* output) {
    free(output->buffer);
    *output = JudgeOutput{};
}
