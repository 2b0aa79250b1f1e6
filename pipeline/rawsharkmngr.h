// SPDX-License-Identifier: GPL-2.0-or-later
// rawsharkmngr.h - the designed way of judging: one rawshark per filter.
//
// A run starts one rawshark for every filter with a filter text, each with
// a reader thread of its own, and writes every packet once to each of
// them. A filter without a text matches every packet at once. What a
// process says goes to a sink its owner gives: lumo's counters, or
// lumo_offline's packet store. (One lumo_judge for every filter, the other
// way, is pipeline/judges.h's.)
//
// No rawshark can hold up the packet source: a write waits at most
// kRawsharkStallMs for room in its pipe; a process that has taken nothing
// for that long is killed, and its filter is told so.
//
// The command lines are built by pipeline/rawsharkcommand.h and the output
// lines read by pipeline/rawsharklines.h.
//
// Threads: the owner starts and stops a run; one packet source writes; each
// filter's reader calls the sink for its filter, so filter f's calls all
// come on one thread (an empty filter's on the packet source's).
#pragma once

#include <cstdint>

#include "pipeline/rawsharkblock.h"
#include "pipeline/record.h"
#include "platform/filterentry.h"

constexpr int kRawsharkStallMs = 2000;  // longest wait for room in a rawshark's pipe

// Where a run's verdicts and messages go.
struct RawsharkSink {
    void* context;
    // Filter f's verdict on its next packet (each filter's verdicts come in
    // packet order).
    void (*verdict)(void* context, int f, int matched);
    // Filter f's message: its rawshark's last "rawshark:" line (a refusal,
    // RefusedFilter, when it came before any verdict), that it was stopped
    // for taking nothing, or that its calculation needs one-pass judging
    // (RefusedCalc).
    void (*message)(void* context, int f, int refused, const char* text, int length);
};

struct RawsharkMngr;

// Starts a rawshark for every filter of entries[0..count) with a text (at
// most FilterSetMax), for records of linkType (a pcap DLT), with the
// rawshark and name resolution of the block and the "preferences" file, and
// their readers; returns only when every reader runs. A filter with a
// calculation is counted, and told that a calculation needs one pass.
// Returns the run, or null with the reason in err (the command does not
// fit, rawshark cannot start) and nothing left running. Owner.
RawsharkMngr* RawsharkMngrStart(const RawsharkBlock* rawshark, int linkType, const FilterEntry* entries, int count,
                                const RawsharkSink* sink, char* err);

// Writes header and its incl_len bytes to every running rawshark (partial
// writes completed; a failure is logged and that process skipped for this
// packet); a filter without a text takes the packet as matched at once. The
// packet source's thread.
void RawsharkMngrWritePacket(RawsharkMngr* run, const PacketRecordHeader* header, const uint8_t* data);

// Closes the input of every rawshark, which then judges what it holds and
// ends. The packet source's thread, or the owner once it has stopped.
void RawsharkMngrEndInput(RawsharkMngr* run);

// Kills every rawshark, waits for every reader and frees the run. Harmless
// on null. Owner, once no thread writes any more.
void RawsharkMngrStop(RawsharkMngr* run);

// 1 when filter f has a rawshark whose reader has ended: it decides
// nothing more (refused, died or stopped). Any thread.
int RawsharkMngrEnded(const RawsharkMngr* run, int f);

// 1 when the reader of every rawshark has ended (every verdict and message
// has arrived). Any thread.
int RawsharkMngrAllEnded(const RawsharkMngr* run);

// 1 while every rawshark runs (also for a run without one). Any thread.
int RawsharkMngrRunning(const RawsharkMngr* run);

// The process id of filter f's rawshark (0 when it has none), for tests and
// the log.
int RawsharkMngrProcessId(const RawsharkMngr* run, int f);
