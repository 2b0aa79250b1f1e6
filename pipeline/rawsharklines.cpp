// SPDX-License-Identifier: GPL-2.0-or-later
// rawsharklines.cpp - rawshark's output lines.
#include "pipeline/rawsharklines.h"

#include <cstring>

namespace {

constexpr char kMessagePrefix[] = "rawshark:";
constexpr int kMessagePrefixLength = sizeof kMessagePrefix - 1;

// What a line longer than the buffer keeps of its end: enough for the
// verdict rule, which looks at the last three characters (and a CR).
constexpr int kLongLineTail = 8;

bool StartsWith(const char* line, int size, const char* prefix, int prefixLength) {
    return size >= prefixLength && memcmp(line, prefix, static_cast<size_t>(prefixLength)) == 0;
}

}  // namespace

int RawsharkLinesParse(RawsharkLines* lines, const char* buffer, int length, const RawsharkLinesHandler* handler) {
    int consumed = 0;
    while (consumed < length) {
        const char* line = buffer + consumed;
        const char* lf = static_cast<const char*>(memchr(line, '\n', static_cast<size_t>(length - consumed)));
        if (!lf) break;
        int size = static_cast<int>(lf - line);  // without the LF
        consumed += size + 1;
        if (size > 0 && line[size - 1] == '\r') --size;

        int longLine = lines->longLine;
        lines->longLine = RawsharkLinesWhole;
        if (longLine == RawsharkLinesLongMessage) continue;  // the end of a message line already handed on

        // The message test comes first: a verdict line starts with a frame
        // number, so no verdict is lost, and an error text that happens to
        // end in '-' is not counted as a packet.
        if (!longLine && StartsWith(line, size, kMessagePrefix, kMessagePrefixLength)) {
            handler->message(handler->context, line, size);
        } else if (size >= 5 && line[size - 1] == '-') {
            handler->verdict(handler->context, line[size - 3] == '1');
        }
    }
    return consumed;
}

void RawsharkLinesTakeRead(RawsharkLines* lines, int got, const RawsharkLinesHandler* handler) {
    lines->fill += got;
    int used = RawsharkLinesParse(lines, lines->buffer, lines->fill, handler);
    if (used > 0) {
        memmove(lines->buffer, lines->buffer + used, static_cast<size_t>(lines->fill - used));
        lines->fill -= used;
    }
    if (lines->fill < kRawsharkBufferSize) return;

    // A full buffer without a line end: the line is longer than the buffer.
    // Holding it would stall the reader (and every later verdict), so it is
    // followed to its end instead.
    if (lines->longLine == RawsharkLinesLongMessage) {
        lines->fill = 0;
    } else if (lines->longLine == RawsharkLinesWhole &&
               StartsWith(lines->buffer, lines->fill, kMessagePrefix, kMessagePrefixLength)) {
        handler->message(handler->context, lines->buffer, kRawsharkLinesMessageKeep);
        lines->longLine = RawsharkLinesLongMessage;
        lines->fill = 0;
    } else {
        memmove(lines->buffer, lines->buffer + lines->fill - kLongLineTail, kLongLineTail);
        lines->fill = kLongLineTail;
        lines->longLine = RawsharkLinesLong;
    }
}
