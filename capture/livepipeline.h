// SPDX-License-Identifier: GPL-2.0-or-later
// livepipeline.h - lumo's live pipeline: the capture, the judging of every
// packet, the counters and the drops. The window and lumo --headless start,
// restart and stop it through these calls alone.
//
// The road of a packet: the capture helper (capture/capture.h) hands it to
// the capture thread, which stores it in the packet ring (with all
// traffic's count), then hands it to the judging (one pass:
// pipeline/judges.h; one rawshark per filter: pipeline/rawsharkmngr.h);
// each verdict advances its filter's counter over the ring. The capture
// also dumps every packet while a dump runs.
//
// Order rule: packets stop flowing (handler switch off, or the capture
// thread stopped) before the judging is released and the counters reset,
// and flow again only after the new judging runs.
//
// A LivePipeline is a record its owner makes and passes to every call. The
// owner's thread starts, restarts and stops it; the capture thread and the
// judges' readers write its counters; the readings below may come from any
// thread while no restart runs (the window reads between restarts on its
// own thread; headless lumo, whose metrics read on other threads, never
// restarts).
#pragma once

#include <atomic>
#include <cstdint>

#include "capture/capture.h"
#include "capture/interfaceinfo.h"
#include "pipeline/judges.h"
#include "pipeline/packetring.h"
#include "pipeline/rawsharkblock.h"
#include "pipeline/rawsharkmngr.h"
#include "pipeline/recentpackets.h"
#include "platform/calc.h"
#include "platform/filterentry.h"
#include "platform/sharedtext.h"

constexpr int kLiveInterfaceMax = 64;

struct LivePipeline {
    // The interfaces LivePipelineListInterfaces found (at most kLiveInterfaceMax).
    InterfaceInfo interfaces[kLiveInterfaceMax];
    int32_t interfaceCount;
    Capture* capture;
    PacketRing ring;
    int32_t binCount;
    // The filter set being judged, and per filter its counter over the
    // ring, its judge's last message, what its judge refused (FilterRefusal
    // bits) and its calculation field's kind.
    int32_t count;
    FilterEntry filters[FilterSetMax];
    SampleCounter counter[FilterSetMax];
    SharedText message[FilterSetMax];
    std::atomic<int32_t> refused[FilterSetMax];
    std::atomic<int32_t> calcKind[FilterSetMax];
    // The judging: one of the two, or neither for an empty set.
    Judges* judges;
    RawsharkMngr* rawshark;
    RawsharkBlock rawsharkBlock;
    CaptureBlock captureBlock;
    int32_t capturing;  // 1 while the capture thread was started
    // The most recent packets, whole (nothing kept unless LivePipelineKeepRecent).
    RecentPackets recent;
    // Why the capture ended by itself ("" while it runs or after a stop):
    // the capture thread writes it once, anyone reads it.
    SharedText captureEnd;
};

// ---------------------------------------------------------------- life
// The owner's thread.

// Makes the ring (bins a power of two, interval in microseconds) and the
// capture, switched off. Returns 1, or 0 with the reason in err and nothing
// held.
int LivePipelineInit(LivePipeline* pipeline, int binCount, int64_t interval, char* err);

// Keeps the most recent packets whole, up to bytes (0: none), so that
// LivePipelineSavePackets can save them. Before the start. Returns 1, or 0
// when the memory cannot be had (nothing is kept then).
int LivePipelineKeepRecent(LivePipeline* pipeline, uint64_t bytes);

// Stops everything and frees what LivePipelineInit made. Harmless twice.
void LivePipelineFree(LivePipeline* pipeline);

// Lists the capture interfaces into pipeline->interfaces, at most max of
// them (the window's dialog takes 16). Returns how many, or 0 with err
// "Network Interface is not found." when there is none, or -1 with the
// library's reason in err.
int LivePipelineListInterfaces(LivePipeline* pipeline, int max, char* err);

// The interface named wanted among those listed; when none is, the first
// one, unless required (then -1 with err naming the interfaces there are).
// Returns its index.
int LivePipelineChooseInterface(const LivePipeline* pipeline, const char* wanted, int required, char* err);

// Starts the judging of entries[0..count) (at most FilterSetMax) with the
// rawshark block (LivePipelineJudge), switches packets on and starts the
// capture on the block. Returns 1, or 0 with the reason in err and
// everything it started stopped.
int LivePipelineStart(LivePipeline* pipeline, const CaptureBlock* capture, const RawsharkBlock* rawshark,
                      const FilterEntry* entries, int count, char* err);

// The filter set changed: switch off, judging released, ring reset, the
// judging of the new set, switch on. Returns 1, or 0 with the reason in err
// (the switch stays off).
int LivePipelineRestartFilters(LivePipeline* pipeline, const FilterEntry* entries, int count, char* err);

// The configuration changed: capture stopped, judging released, ring reset
// with the new interval, judging, capture started (the switch stays as it
// was). Returns 1, or 0 with the reason in err.
int LivePipelineRestart(LivePipeline* pipeline, const CaptureBlock* capture, const RawsharkBlock* rawshark,
                        int64_t interval, const FilterEntry* entries, int count, char* err);

// The first half of a start: the judging of entries[0..count) for records
// of linkType (a pcap DLT), with fresh counters; any judging before is
// released. Packets may not flow meanwhile. Returns 1, or 0 with the reason
// in err and no judging.
int LivePipelineJudge(LivePipeline* pipeline, const RawsharkBlock* rawshark, int linkType, const FilterEntry* entries,
                      int count, char* err);

// One packet on its road: into the ring, then to the judging. The capture
// thread's, while packets are switched on; a test that feeds packets calls
// it in its stead (one thread).
void LivePipelinePacket(LivePipeline* pipeline, const PacketRecordHeader* header, const uint8_t* data);

// No more packets: the capture stopped, what the helper still held and its
// last count of drops handed on, then switched off. The judging goes on
// with what it holds (LivePipelineDecidedThrough tells when it is through).
void LivePipelineStopCapture(LivePipeline* pipeline);

// Everything stopped: capture, judging; the counters stay readable.
void LivePipelineStop(LivePipeline* pipeline);

// ---------------------------------------------------------------- readings

// The ring: stored packets, all traffic, drops, the bins of a moment.
const PacketRing* LivePipelineRing(const LivePipeline* pipeline);

// Filter f's last message (kSharedTextSize bytes; "" when none). Returns 1
// when the set has filter f.
int LivePipelineMessage(const LivePipeline* pipeline, int f, char* out);

// What filter f's judge refused: FilterRefusal bits (0 for an f past the set).
int LivePipelineRefused(const LivePipeline* pipeline, int f);

// 1 when every packet captured in bin `bin` and before has reached the
// ring (the capture has handed on everything captured before the bin's
// end), and every filter still judged has judged them all: it judged a
// packet of a later bin, or every stored packet (a filter whose judge ended
// decides nothing more).
int LivePipelineDecidedThrough(const LivePipeline* pipeline, int64_t bin);

// 1 while every judging process runs (also when there is none).
int LivePipelineJudging(const LivePipeline* pipeline);

// What the recent packets hold now; heldFrom as axis time (microseconds
// since packet 0, INT64_MIN when every packet since the start is held,
// INT64_MAX when none is kept).
RecentPacketsHeld LivePipelineRecentHeld(LivePipeline* pipeline);

// Saves the held packets captured in [fromUs, toUs) of the axis (time
// since packet 0) that filterText matches (null or "": all of them) as
// pcapng to out (pipeline/packetsave.h: whole or not at all). A filter
// judges them with every held packet before the range in sight, as it did
// live. Returns 1 with the count in *saved (warning: "" or what the reader
// said), or 0 with the reason in err. Any thread but the packet source.
int LivePipelineSavePackets(LivePipeline* pipeline, int64_t fromUs, int64_t toUs, const char* filterText,
                            const char* out, uint64_t* saved, char* warning, char* err);

// 1 when the capture ended by itself (the interface went away, the capture
// helper was killed), with why in out (kSharedTextSize bytes); else 0 and
// out "". What was counted stays.
int LivePipelineCaptureEnded(const LivePipeline* pipeline, char* out);
