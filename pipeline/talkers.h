// SPDX-License-Identifier: GPL-2.0-or-later
// talkers.h - who talked in a stretch of time: the outer network address
// pairs (IPv4 or IPv6, both directions as one, as pipeline/judgeplace.h
// reads them) with the most bytes. Frames without an IP header are no
// talkers, but count in the stretch's bytes.
//
// A TalkerIndex holds every packet as its time, its pair's number and its
// wire length, in time order once sorted: lumo_offline fills it from its
// file through lumo_judge -P, lumo from the recent packets it holds. A
// stretch's talkers are then one range of entries. Plain record; one
// thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/recentpackets.h"

struct TalkerEntry {
    int64_t time;     // microseconds (since the first packet, or since 1970: the filler's choice)
    int32_t pair;     // index into pairs, -1 for a frame without one
    uint32_t length;  // wire length
};

struct TalkerIndex {
    std::vector<std::string> pairs;  // "A <-> B"
    std::vector<TalkerEntry> entries;
};

struct Talker {
    int32_t pair;
    uint64_t packets;
    uint64_t bytes;
};

// Puts the entries in time order (packets of one time keep their order).
void TalkersSort(TalkerIndex* index);

// The n pairs with the most bytes among the entries in [from, to) of a
// sorted index, largest first (equal bytes: more packets, then the lower
// pair's text), and every entry's bytes there in *allBytes.
std::vector<Talker> TalkersTop(const TalkerIndex* index, int64_t from, int64_t to, int n, uint64_t* allBytes);

// Fills index from a capture file: lumo_judge -P reads it (every format it
// reads), times in microseconds since the file's first record, rounded
// down as lumo_offline's store takes them. Returns 1 (sorted; warning
// holds why the read stopped early, what came before being in the index,
// or "" for the whole file), or 0 with the reason in err (warning and err
// kErrorLen bytes). A judge whose lines break the form
// is stopped and the read fails; so is one whose reader sees *cancel set
// (cancel may be null).
int TalkersReadFile(const char* capture, TalkerIndex* index, const std::atomic<int>* cancel, char* warning, char* err);

// lumo_judge -P's lines as TalkersReadFile reads them, one at a time.
struct TalkersLines {
    TalkerIndex* index;  // where pairs and records go (times since the first record)
    bool haveBase = false;
    int64_t baseNs = 0;  // the first record's time
    std::string broke;   // how the lines broke the form ("" while they keep it)
    std::string cannotOpen, cut, damaged, last;
    bool ended = false;  // "end" was said
};

// Takes one line (length bytes, without its LF). Returns 1, or 0 once the
// lines broke the form (broke says how; later lines are not taken).
int TalkersHearLine(TalkersLines* lines, const char* line, size_t length);

// Fills index with the held packets of recent captured in [fromUs, toUs)
// (microseconds since 1970), sorted.
void TalkersFromRecent(RecentPackets* recent, int64_t fromUs, int64_t toUs, TalkerIndex* index);

// The readout's lines for the top pairs: "A <-> B  1520 bytes 35.2%", '\n'
// between them; "" when there is none.
std::string TalkersText(const TalkerIndex* index, const std::vector<Talker>& top, uint64_t allBytes);

// The readout's words on the talkers of [from, to) of a sorted index: a
// title line, then the five pairs with the most bytes (TalkersText), or
// that no packet there has an IP header.
std::string TalkersReadout(const TalkerIndex* index, int64_t from, int64_t to);

// lumo_offline --export-talkers: for each interval of `interval`
// microseconds from the first entry's (time 0 starts one), its top ten
// pairs, largest first, as CSV lines "interval_start_us,pair,packets,bytes"
// after that header. Returns 1, or 0 when out cannot be written.
int TalkersWriteCsv(const TalkerIndex* index, int64_t interval, FILE* out);
