// SPDX-License-Identifier: GPL-2.0-or-later
// judgelines.h - what lumo_judge writes on its output, and the one reader
// of it.
//
// Every line ends at LF (a CR before it is dropped). A judge is started for
// one shape of row line, which its reader knows:
//
//   stream      VERDICTS[ WORD...]            a record of the stream (-d)
//   numbered    FRAME VERDICTS[ WORD...]      one of several judges of a
//                                             stream (-j): the packet's
//                                             frame number in the capture
//   record      SECS NSECS LEN VERDICTS[ WORD...]
//                                             a record of a file (-r): its
//                                             capture time (seconds since
//                                             1970, may be negative, and
//                                             nanoseconds), its frame length
//   mark        =FRAME VERDICTS[ WORD...]     a record of a file that judge
//                                             I > 1 of several (-J I/N)
//                                             judged; judge 1 writes a
//                                             record line for every frame
//                                             (all '0' for the others')
//
// VERDICTS are K characters '0' or '1', the verdict of position p (the p-th
// filter the judge was given) at p. Then one WORD for each position with a
// calculation field, in position order: "N:SUM:MIN:MAX" over the field's
// occurrences in the packet, or "0" (platform/calc.h).
//
// Every other line begins "lumo_judge: ":
//
//   filter I: MESSAGE        filter I (1..K) does not compile; its verdicts
//                            stay '0' (before any row)
//   field I: MESSAGE         the field of position I is not one (before any row)
//   kind I NAME              what the field of position I holds: integer,
//                            float, time or other (before any row)
//   alone FIELD: REASON      a filter or field names FIELD, whose values
//                            depend on other conversations: one judge takes
//                            every packet (several judges; before any row)
//   size BYTES               a file's size, 0 when not known (before any row)
//   at BYTES                 how far the file is read, now and then
//   end RECORDS              the whole file was read (the judge exits 0)
//   cut short: TEXT          the file ends inside a record (exits 2)
//   damaged: TEXT            a record cannot be read (exits 1)
//   cannot open: TEXT        the file cannot be read at all (exits 1)
//   anything else            the judge's own word (usage, an input that
//                            ended inside a record, ...)
//
// A line of no known shape is ignored. A line longer than the reader's
// buffer is no row; a "lumo_judge:" line that long keeps its first
// kJudgeLineKeep bytes. Plain records and functions: one JudgeOutput per
// judge, used by the one thread that reads that judge.
#pragma once

#include <cstdint>

#include "platform/calc.h"
#include "platform/filterentry.h"

constexpr int kJudgeLineKeep = 255;           // what an over-long message line keeps of its start
constexpr int kJudgeOutputSize = 256 * 1024;  // bytes a reader holds of lines not yet taken
constexpr char kJudgeLinePrefix[] = "lumo_judge:";

// The row lines a judge writes.
enum JudgeLineShape { JudgeShapeStream = 0, JudgeShapeNumbered = 1, JudgeShapeRecord = 2, JudgeShapeMark = 3 };

// What a line is.
enum JudgeLineKind {
    JudgeLineIgnored = 0,  // of no known shape
    JudgeLineRow,          // a row of the judge's shape
    JudgeLineFilter,       // position, text (the whole line)
    JudgeLineField,        // position, text (the whole line)
    JudgeLineKindOf,       // position, number (CalcKind)
    JudgeLineAlone,        // text ("FIELD: REASON")
    JudgeLineSize,         // number
    JudgeLineAt,           // number
    JudgeLineEnd,          // number (records)
    JudgeLineCutShort,     // text
    JudgeLineDamaged,      // text
    JudgeLineCannotOpen,   // text
    JudgeLineNote,         // text (the whole line)
};

// How a judge's lines are read: the shape of its rows, its K positions and
// which of them have a calculation field (bit p).
struct JudgeLineFormat {
    int32_t shape;
    int32_t verdicts;
    uint32_t calcMask;
};

// One line as read. Pointers point into the line.
struct JudgeLine {
    int32_t kind;
    int32_t position;              // 0-based: filter, field and kind lines
    int64_t number;                // size, at, end; kind: the CalcKind
    uint64_t frame;                // numbered and mark rows (from 1)
    int64_t secs;                  // record rows
    int32_t nsecs;                 // record rows, 0..999999999
    uint32_t length;               // record rows: the frame length
    const char* verdicts;          // rows: K characters '0'/'1'
    CalcCell cells[FilterSetMax];  // rows: the sums of each position with a field
    const char* text;              // see JudgeLineKind; not NUL-terminated
    int32_t textLength;
};

// Reads one complete line (line[0..size), without its line end) of a judge
// of that format into out. Returns out->kind.
int JudgeLineParse(const JudgeLineFormat* format, const char* line, int size, JudgeLine* out);

// One judge's output as its reader has it: the bytes not yet taken.
// Zero-initialise it ({}); JudgeOutputFree frees the buffer.
struct JudgeOutput {
    char* buffer;      // kJudgeOutputSize bytes, made by JudgeOutputRead
    int32_t fill;      // bytes held
    int32_t skipping;  // 1: inside a line longer than the buffer, which is passed over to its end
    int32_t dropped;   // over-long lines passed over that were no "lumo_judge:" line
};

// Reads what the descriptor holds onto the end of the output (never more
// than there is room for). Returns the bytes read, 0 at end of file, -1 on
// an error (errno set), -2 when the buffer cannot be made.
int JudgeOutputRead(JudgeOutput* output, int fd);

// Hands the complete lines held to take(context, line, size) in order,
// until it returns 0 (the line is then kept, to be handed again next time).
// A full buffer without a line end starts passing over an over-long line:
// a "lumo_judge:" line is handed once, cut to kJudgeLineKeep bytes; any
// other is dropped. Returns 1 when every complete line was taken, 0 when
// take held one back.
int JudgeOutputTake(JudgeOutput* output, int (*take)(void* context, const char* line, int size), void* context);

// 1 when the output holds no room for more (a line waits to be taken).
int JudgeOutputFull(const JudgeOutput* output);

void JudgeOutputFree(JudgeOutput* output);
