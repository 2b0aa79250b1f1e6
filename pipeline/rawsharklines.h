// SPDX-License-Identifier: GPL-2.0-or-later
// rawsharklines.h - the lines a rawshark process speaks on its output,
// taken from reads of any size: one line per packet whose last character is
// '-'; the character two before it is the verdict ('1' matched). A line
// beginning "rawshark:" is a message, never a verdict (an error text may end
// in '-'). Other lines are ignored.
//
// Lines end at LF, a CR before it dropped. A line longer than the buffer is
// followed to its end without being held, so it never stalls the verdicts
// after it: a message line keeps its first kRawsharkLinesMessageKeep bytes,
// any other line its last bytes, so that a verdict ending it still counts.
//
// No shared state: one RawsharkLines per process output, used by the one
// thread that reads that output. (lumo_judge's lines are
// pipeline/judgelines.h's.)
#pragma once

#include <cstdint>

constexpr int kRawsharkBufferSize = 8192;       // bytes held of lines not yet complete
constexpr int kRawsharkLinesMessageKeep = 255;  // what an over-long message line keeps of its start

// RawsharkLines.longLine: where the reader is.
enum { RawsharkLinesWhole = 0, RawsharkLinesLong = 1, RawsharkLinesLongMessage = 2 };

// One process's output as the reader has it. All zero at its start.
struct RawsharkLines {
    char buffer[kRawsharkBufferSize];  // the reads not yet taken: the start of an incomplete line
    int32_t fill;                      // bytes held in buffer
    int32_t longLine;                  // RawsharkLinesWhole, or inside a line longer than the buffer
};

// Where what the lines say goes; called on the reader's thread, in the
// order of the lines.
struct RawsharkLinesHandler {
    void* context;  // handed to every call
    // One packet's verdict.
    void (*verdict)(void* context, int matched);
    // A message line (text[0..length), no line end, not NUL-terminated).
    void (*message)(void* context, const char* text, int length);
};

// Hands on the complete lines of buffer[0..length) (buffer need not be
// lines->buffer), in order. Returns the bytes consumed: complete lines only.
int RawsharkLinesParse(RawsharkLines* lines, const char* buffer, int length, const RawsharkLinesHandler* handler);

// Takes `got` bytes that a read placed at lines->buffer + lines->fill: hands
// on the complete lines and keeps the rest at the front; a full buffer
// without a line end starts following an over-long line.
void RawsharkLinesTakeRead(RawsharkLines* lines, int got, const RawsharkLinesHandler* handler);
