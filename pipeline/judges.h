// SPDX-License-Identifier: GPL-2.0-or-later
// judges.h - one judging run: the lumo_judge processes that judge every
// filter of a set on one dissection per packet, for a live stream of
// packets or for a capture file.
//
// A run holds, once for both programs: how many judges (JudgesCount), their
// start, the one reader of their lines (pipeline/judgelines.h), the merge
// of several judges' rows in frame order, the report of how a judge ended,
// and the stop. It hands what the judges say to a sink its owner gives:
// lumo's counters, or lumo_offline's packet store.
//
//   stream   the owner writes every packet (JudgesWrite); one judge takes
//            them all, or several share them by conversation
//            (pipeline/judgeplace.h), each record numbered in the capture
//            and their rows merged by frame number. A judge that takes
//            nothing for kJudgesStallMs is stopped, so no judge can hold up
//            the packet source. With no filter to judge no process is
//            started and every packet's row goes to the sink at once.
//   file     each judge reads the capture file itself (every format
//            Wireshark reads); the first hands every record's row, the
//            others the verdicts of the records of their conversations
//            (marks) once the first has handed the record.
//
// Rows carry a verdict for every filter of the set: a filter that needs no
// judge (no text, no calculation) matches every packet. When a judge ends
// before its input (or its file) did, or is stopped for taking nothing,
// every filter it judged is told how ("lumo_judge ended (exit code 1): ...",
// "lumo_judge not responding for 2 s, stopped") and no judge gets more.
//
// Threads: the run's own reader thread calls the sink; the owner starts,
// writes (stream: one packet source thread), ends the input and stops.
#pragma once

#include <cstdint>

#include "pipeline/childconsole.h"
#include "pipeline/rawsharkblock.h"
#include "pipeline/record.h"
#include "platform/calc.h"
#include "platform/filterentry.h"

constexpr int kJudgesStallMs = 2000;  // longest wait for room in a judge's input

// One frame as the judges decided it.
struct JudgeRow {
    uint64_t frame;                // from 1, in the capture or the file
    int64_t secs;                  // file: the record's capture time, seconds since 1970 (may be negative)
    int32_t nsecs;                 // file: and its nanoseconds
    uint32_t length;               // file: the frame's length
    char verdicts[FilterSetMax];   // '1' or '0' for each filter of the set
    CalcCell cells[FilterSetMax];  // the sums of each filter with a calculation (empty for the others)
};

// Where a run's results go. Every call comes on the run's reader thread
// (stream rows without any filter to judge: on the writer's), in order.
struct JudgesSink {
    void* context;
    // Stream: every frame in frame order. File: every record in file order
    // (with several judges the others' verdicts still '0'). Returns 1, or 0
    // to end the run (its store is full).
    int (*row)(void* context, const JudgeRow* row);
    // File, several judges: the verdicts of frame row->frame, handed to row
    // before, from the judge of its conversation; the others stay '0'.
    // Returns 1, or 0 to end the run. May be null for a stream.
    int (*mark)(void* context, const JudgeRow* row);
    // Filter f's message: refused ("lumo_judge: filter I: ...", RefusedFilter),
    // its field refused (RefusedCalc), or how its judge ended (RefusedNone).
    void (*message)(void* context, int f, int refused, const char* text, int length);
    // What filter f's calculation field holds (CalcKind). May be null.
    void (*kind)(void* context, int f, int kind);
    // File: how far the judge has read it and its size (0 when not known);
    // the first call comes before any row, once every filter that does not
    // compile has said so. Returns 1, or 0 to end the run. May be null.
    int (*progress)(void* context, int64_t at, int64_t size);
};

// How a file's reading ended (JudgesReport.file).
enum JudgesFileEnd {
    JudgesFileUnknown = 0,  // no word from the first judge (it ended early, or the run was stopped)
    JudgesFileWhole = 1,
    JudgesFileCutShort = 2,  // the file ends inside a record: what came before is there
    JudgesFileDamaged = 3,   // a record cannot be read: what came before is there
    JudgesFileCannotOpen = 4,
};

// What a run came to, once its reader has ended (JudgesWait).
struct JudgesReport {
    int32_t judges;    // processes started
    int32_t stopped;   // the sink or the owner ended it
    int32_t early;     // a judge ended before its input or its file did; every filter was told how
    int32_t file;      // JudgesFileEnd
    char reason[256];  // file: the judge's text for damaged, cut short or cannot open
    uint64_t rows;     // rows handed to the sink
};

struct Judges;

// The judges a run of this source gets: the setting's ("judges", 1..16),
// or automatically, at most 8, as many as the machine has cores for a file
// and one less for a stream (whose packet source needs a core); one when no
// filter needs a judge, or when a filter or calculation names a field whose
// value depends on other conversations (why says which; may be null).
enum JudgesSource { JudgesStream = 0, JudgesFile = 1 };
int JudgesCount(const RawsharkBlock* rawshark, int source, const FilterEntry* entries, int count, char* why,
                int whySize);

// 1 when lumo_judge lies in the program folder. Any thread.
int JudgesAvailable();

// Starts lumo_judge from the program folder on a file with args (its
// arguments after the program, nullptr-terminated, at most 15): it reads no
// input. Returns 1 with the child running, or 0 with the reason in err
// (not in the program folder, cannot start). Any thread.
int JudgesStartFileTool(const char* const* args, ChildConsole* child, char* err);

// Starts the judges of a stream of linkType (a pcap DLT) for the filters
// entries[0..count) (at most FilterSetMax), and the reader thread. Returns
// the run, or null with the reason in err (no program, the command does not
// fit, no process could start); nothing is left running then.
Judges* JudgesStartStream(const RawsharkBlock* rawshark, int linkType, const FilterEntry* entries, int count,
                          const JudgesSink* sink, char* err);

// The same for the capture file at path.
Judges* JudgesStartFile(const RawsharkBlock* rawshark, const char* path, const FilterEntry* entries, int count,
                        const JudgesSink* sink, char* err);

// Stream: hands one packet (header and its incl_len bytes) to its judge,
// waiting at most kJudgesStallMs for room. The packet source's thread.
void JudgesWrite(Judges* judges, const PacketRecordHeader* header, const uint8_t* data);

// Stream: no more packets; each judge judges what it holds and ends. The
// packet source's thread, or the owner once it has stopped.
void JudgesEndInput(Judges* judges);

// Waits up to waitMs (< 0: for good) for the reader to end, every judge's
// last line read. Returns 1 when it has ended, with the report filled
// (report may be null). Owner.
int JudgesWait(Judges* judges, int waitMs, JudgesReport* report);

// Kills every judge, waits for the reader and frees the run. Harmless on
// null. Owner, once no thread writes any more.
void JudgesStop(Judges* judges);

// 1 while every judge of the run runs (its end not yet read). Any thread.
int JudgesRunning(const Judges* judges);

// Rows handed to the sink so far. Any thread.
uint64_t JudgesRows(const Judges* judges);

// The judges the run started. Any thread.
int JudgesProcesses(const Judges* judges);

// The process id of judge j (0 when there is none), for tests and the log.
int JudgesProcessId(const Judges* judges, int j);
