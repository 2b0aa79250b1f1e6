// SPDX-License-Identifier: GPL-2.0-or-later
// capfilereader.h - reads a capture file in one pass on a worker thread:
// every packet goes into the job's packet store with the verdict of every
// filter, judged in one of two ways:
//
//   one pass     the judges read the file themselves (pipeline/judges.h):
//                every format Wireshark reads, each record with its own
//                link type, binned by its own time to the nanosecond
//   per filter   libpcap reads the file (pcap, nanosecond pcap, pcapng of
//                one link type) and hands every record to one rawshark per
//                filter (pipeline/rawsharkmngr.h)
//
// A run: the owner fills the job (path, rawshark block, filters) and calls
// CaptureFileReadStart, which waits until the job's previous run has ended,
// empties the job's store and starts the run's thread. The thread judges
// the file, waits briefly for the last verdicts, releases the judging, puts
// the store in time order, builds its summary and only then sets the final
// state. The owner polls the job's state (the reading dialog every 500 ms)
// and, once it is final, calls CaptureFileReadFinish, which waits for the
// thread's end and empties the store after a failure.
//
// A job is a record its owner makes (the window's, an export's); jobs share
// nothing, so two files can be read side by side. Shared fields are atomic:
// the thread writes message, counts and state (the state last, with release
// order, so a reader that sees it final sees the rest); the owner reads them
// (acquire on state) and reads the store only once the state is final.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "pipeline/calcstore.h"
#include "pipeline/packetstore.h"
#include "pipeline/packetsummary.h"
#include "pipeline/rawsharkblock.h"
#include "platform/filterentry.h"
#include "platform/platform.h"

// Job states.
enum { CaptureJobQueued = 0, CaptureJobReading = 1, CaptureJobFinished = 2, CaptureJobFailed = 3 };

// Rounds of 100 ms that the thread waits for the last verdicts, as the
// window does: at most 3 seconds.
constexpr int kCaptureFileWaitRounds = 30;

// What a run keeps of a file: every packet, the values of the filters with
// a calculation, and the sums that serve wide columns.
struct CaptureData {
    PacketStore store;
    CalcStore calcs;
    PacketSummary summary;
};

struct CaptureFileJob {
    char message[256];                 // error text of a failed run, cut to fit; empty otherwise
    char path[kPathMax];               // the capture file, set before the run
    std::atomic<int64_t> packetCount;  // packets read and handed on so far
    std::atomic<int32_t> state;        // CaptureJobQueued .. CaptureJobFailed
    // Progress for the reading dialog: file bytes consumed and the file's
    // size (0 when unknown, e.g. a pipe).
    std::atomic<int64_t> bytesRead;
    std::atomic<int64_t> fileSize;
    // Inputs of the run, read by the thread only while it runs; the owner
    // leaves them alone until the state is final.
    const RawsharkBlock* rawshark;
    const FilterEntry* entries;
    int32_t filterCount;
    int32_t waitRounds;     // 100 ms rounds for the last verdicts; kCaptureFileWaitRounds
    int32_t stopOnMessage;  // 1: stop once a filter was refused (its message comes before any verdict)
    // Filled by the thread just before it releases the judging: whether
    // every filter judged every packet, and each filter's last message (a
    // refusal, how its judge ended) and what its judge refused
    // (FilterRefusal bits), which the graph and the export show.
    int32_t allJudged;
    char lastMessages[FilterSetMax][256];
    int32_t refused[FilterSetMax];
    // A run that read part of a file and kept it (the file cut short in the
    // middle of a record, or damaged further on) ends finished with the
    // reason here, shown as a warning; "" when the whole file was read.
    // cutShort is 1 for the first kind.
    char warning[512];
    int32_t cutShort;
    // What the runs fill; the owner reads it once the state is final.
    CaptureData data;
    std::thread thread;  // the latest run's; the owner's thread alone starts and joins it
};

// Prepares the job for a run of path with these settings and filters (the
// pointers must stay valid until the run's state is final): state queued,
// counts 0, waitRounds kCaptureFileWaitRounds, stopOnMessage 0. Owner's
// thread, while no run of the job is under way.
void CaptureFileJobInit(CaptureFileJob* job, const char* path, const RawsharkBlock* rawshark,
                        const FilterEntry* entries, int filterCount);

// Waits until the job's previous run has ended, empties its store, sets the
// job queued and starts the run's thread. Returns 1, or 0 when the thread
// cannot be started (the job is then failed with a message). Owner.
int CaptureFileReadStart(CaptureFileJob* job);

// Waits until the current run's thread has ended; after a failed run
// empties the store (no judge can mark it any more). Returns the job's
// final state. Owner.
int CaptureFileReadFinish(CaptureFileJob* job);

// Waits for a run under way and frees what the job's store holds. Owner,
// before the job goes.
void CaptureFileJobRelease(CaptureFileJob* job);

// The run itself, on the calling thread (the thread CaptureFileReadStart
// starts runs this; tests may call it directly).
void CaptureFileReadThread(CaptureFileJob* job);
