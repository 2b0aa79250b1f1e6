// SPDX-License-Identifier: GPL-2.0-or-later
// helperstream.h - what lumo reads of the capture helper (lumo_capture), as
// plain functions over bytes: its stream on standard output (a pcap file
// header, then records) and its words on standard error, one per line
// ("lumo_capture: stats R D I", "through T B", "end", "error: TEXT", ...).
// The capture thread reads both; the helper is a process that has read
// packets, so nothing here trusts a length or a number it says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pipeline/record.h"

constexpr uint32_t kHelperPcapMagic = 0xa1b2c3d4u;  // microsecond pcap, host order
constexpr size_t kHelperFileHeader = 24;

// Hands every whole record of buffer[0..used) to record(context, header,
// data) in order; the pcap file header comes first (*headerSeen is set once
// it was read). A record holds at most snapLength bytes. Returns the bytes
// taken (whole records only), or -1 when the stream is not the helper's,
// with the reason in *bad.
long HelperStreamTake(const uint8_t* buffer, size_t used, int snapLength, int* headerSeen,
                      void (*record)(void* context, const PacketRecordHeader* header, const uint8_t* data),
                      void* context, std::string* bad);

// What one word of the helper says.
enum HelperWordKind { HelperWordOther = 0, HelperWordStats, HelperWordThrough, HelperWordEnd, HelperWordError };
struct HelperWord {
    int32_t kind;
    uint64_t received, dropped, ifdropped;  // stats
    int64_t through;                        // through: every packet captured before this stamp ...
    uint64_t streamBytes;                   // ... lies in the stream's first streamBytes bytes
};

// Reads one line of the helper's words (without its "lumo_capture: ").
int HelperWordParse(const std::string& line, HelperWord* out);

// Splits the helper's standard error into lines: appends bytes to pending
// and hands each whole line, without "lumo_capture: ", to line(context,
// text). A line of more than 4096 bytes is no word: it is dropped.
void HelperWordsFeed(std::string* pending, const char* bytes, size_t n,
                     void (*line)(void* context, const std::string& text), void* context);
