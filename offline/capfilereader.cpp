// SPDX-License-Identifier: GPL-2.0-or-later
// capfilereader.cpp - the capture-file reading run and the serialising of
// a job's runs.
//
//   job         CaptureFileJobInit, CaptureFileReadStart / Finish, release
//   the store   times, the part of a file that is kept, the end of a run
//   one pass    the judges' sink, ReadWithJudges
//   per filter  the rawsharks' sink, ReadWithPcap
#include "offline/capfilereader.h"

#include <pcap/pcap.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>

#include "capture/pcaprecord.h"
#include "pipeline/judges.h"
#include "pipeline/rawsharkmngr.h"
#include "platform/debuglog.h"
#include "platform/error.h"
#include "platform/sharedtext.h"
#include "platform/text.h"

// ---------------------------------------------------------------- job

void CaptureFileJobInit(CaptureFileJob* job, const char* path, const RawsharkBlock* rawshark,
                        const FilterEntry* entries, int filterCount) {
    job->message[0] = '\0';
    TextCopy(job->path, sizeof job->path, path ? path : "");
    job->packetCount.store(0, std::memory_order_relaxed);
    job->bytesRead.store(0, std::memory_order_relaxed);
    job->fileSize.store(0, std::memory_order_relaxed);
    job->rawshark = rawshark;
    job->entries = entries;
    job->filterCount = filterCount < 0 ? 0 : (filterCount > FilterSetMax ? FilterSetMax : filterCount);
    job->waitRounds = kCaptureFileWaitRounds;
    job->stopOnMessage = 0;
    job->allJudged = 0;
    memset(job->lastMessages, 0, sizeof job->lastMessages);
    memset(job->refused, 0, sizeof job->refused);
    job->warning[0] = '\0';
    job->cutShort = 0;
    job->state.store(CaptureJobQueued, std::memory_order_release);
}

static void ResetData(CaptureData* data) {
    PacketSummaryReset(&data->summary);
    CalcStoreReset(&data->calcs);
    PacketStoreReset(&data->store);
}

int CaptureFileReadStart(CaptureFileJob* job) {
    // The previous run may still be releasing its judges, which mark the
    // store: the reset waits for it.
    if (job->thread.joinable()) job->thread.join();
    ResetData(&job->data);
    job->state.store(CaptureJobQueued, std::memory_order_release);
    try {
        job->thread = std::thread(CaptureFileReadThread, job);
    } catch (const std::system_error& e) {
        snprintf(job->message, sizeof job->message, "The reading thread cannot be started: %s",
                 strerror(e.code().value()));
        DEBUG_LOG("err,std::thread: errno=%d", e.code().value());
        job->state.store(CaptureJobFailed, std::memory_order_release);
        return 0;
    }
    return 1;
}

int CaptureFileReadFinish(CaptureFileJob* job) {
    if (job->thread.joinable()) job->thread.join();
    int state = job->state.load(std::memory_order_acquire);
    if (state == CaptureJobFailed) ResetData(&job->data);
    return state;
}

void CaptureFileJobRelease(CaptureFileJob* job) {
    if (job->thread.joinable()) job->thread.join();
    ResetData(&job->data);
}

// ---------------------------------------------------------------- the store

namespace {

// What one run keeps while it reads.
struct FileRun {
    CaptureFileJob* job;
    int64_t count;   // packets stored
    int64_t baseNs;  // capture time of the first, nanoseconds since 1970
    int32_t failed;  // out of memory: the run fails
    // a stamp that does not fit: the reading stops there, as at damage
    char beyond[128];
    // Each filter's last message, written by its judge's reader while the
    // run's thread may look (a refusal stops a strict run).
    SharedText message[FilterSetMax];
    std::atomic<int32_t> refused[FilterSetMax];  // FilterRefusal bits
    std::atomic<int32_t> messaged;
    // Per filter: the verdicts its rawshark has handed (the packet each
    // next verdict is for).
    std::atomic<int64_t> cursor[FilterSetMax];
};

void Fail(CaptureFileJob* job, const char* message) {
    TextCopy(job->message, sizeof job->message, message);
    DEBUG_LOG("err,%s", job->message);
    job->state.store(CaptureJobFailed, std::memory_order_release);
}

// Time since the first packet in the store's microseconds: the difference
// is taken in nanoseconds and rounded down, so a packet falls into the
// interval of its own time even when the first one is stamped between
// microseconds.
int64_t OffsetMicros(int64_t stampNs, int64_t baseNs) {
    int64_t d = stampNs - baseNs;
    return d / 1000 - ((d % 1000 != 0 && d < 0) ? 1 : 0);
}

// Stores one packet stamped stampNs. Returns 1, or 0 when memory ran out
// (the run then fails).
int StorePacket(FileRun* run, int64_t stampNs, uint32_t length) {
    CaptureData* data = &run->job->data;
    if (run->count == 0) {
        run->baseNs = stampNs;
        // the clock's base: the first packet's capture time in microseconds, rounded down
        PacketStoreSetBaseTime(&data->store, OffsetMicros(stampNs, 0));
    }
    // A packet stamped before the first one falls into an interval before
    // time 0; the store puts everything in time order at the end.
    if (!PacketStoreAdd(&data->store, OffsetMicros(stampNs, run->baseNs), length)) {
        run->failed = 1;
        return 0;
    }
    run->count++;
    run->job->packetCount.store(run->count, std::memory_order_relaxed);
    return 1;
}

// The capture time of secs and nsecs in nanoseconds; 0 when it does not fit
// 64 bits (only a damaged file stamps packets centuries away), with the
// reason kept.
int StampNanos(FileRun* run, int64_t secs, int64_t nsecs, int64_t* out) {
    int64_t ns;
    if (__builtin_mul_overflow(secs, int64_t{1000000000}, &ns) || __builtin_add_overflow(ns, nsecs, &ns)) {
        snprintf(run->beyond, sizeof run->beyond, "packet %lld is stamped beyond the year 2262",
                 static_cast<long long>(run->count + 1));
        return 0;
    }
    *out = ns;
    return 1;
}

void KeepMessage(FileRun* run, int f, int refused, const char* text, int length) {
    if (f < 0 || f >= FilterSetMax) return;
    SharedTextStore(&run->message[f], text, length);
    run->refused[f].fetch_or(refused, std::memory_order_relaxed);
    run->messaged.store(1, std::memory_order_release);
}

// A run that read part of the file keeps it: the warning says why it
// stopped and how many packets were kept.
void KeepPart(CaptureFileJob* job, int cutShort, const char* reason, int64_t count) {
    job->cutShort = cutShort;
    if (cutShort) {
        snprintf(job->warning, sizeof job->warning,
                 "The capture file was cut short in the middle of a packet: the %lld packets before the cut are "
                 "shown.",
                 static_cast<long long>(count));
    } else {
        snprintf(job->warning, sizeof job->warning,
                 "Corrupted input file: %.300s\nThe %lld packets before the damage are shown.", reason,
                 static_cast<long long>(count));
    }
    DEBUG_LOG("info,%s", job->warning);
}

// Each filter's last message, for the graph and the export once the run's
// judging is gone.
void KeepMessages(FileRun* run) {
    for (int f = 0; f < run->job->filterCount; ++f) {
        SharedTextLoad(&run->message[f], run->job->lastMessages[f]);
        run->job->refused[f] = run->refused[f].load(std::memory_order_relaxed);
    }
}

// The end of a run that kept packets: once no judge can mark any more, the
// items go in time order and the summary of wide columns is built; only
// then is the run finished, so the window never draws from a store that
// changes under it.
void FinishRun(CaptureFileJob* job) {
    CaptureData* data = &job->data;
    CalcStoreSort(&data->calcs);
    if (!PacketStoreSortByTime(&data->store)) {
        DEBUG_LOG("err,out of memory to sort the packets");
    } else if (!PacketSummaryBuild(&data->summary, &data->store, job->filterCount)) {
        DEBUG_LOG("err,out of memory for the summary");
    }
    job->state.store(CaptureJobFinished, std::memory_order_release);
}

// ---------------------------------------------------------------- one pass

// Marks the filters that matched item k, and keeps their sums.
int MarkItem(FileRun* run, int64_t k, const JudgeRow* row) {
    CaptureData* data = &run->job->data;
    const PacketItem* item = PacketStoreItem(&data->store, k);
    if (!item) return 1;  // a frame the first judge never handed: not one of the file's
    for (int f = 0; f < run->job->filterCount; ++f) {
        if (row->verdicts[f] != '1') continue;
        PacketStoreMark(&data->store, k, f);
        if (run->job->entries[f].calc != CalcNone && row->cells[f].count &&
            !CalcStoreAdd(&data->calcs, f, item->time, &row->cells[f])) {
            run->failed = 1;
            return 0;
        }
    }
    return 1;
}

int JudgedRecord(void* context, const JudgeRow* row) {
    FileRun* run = static_cast<FileRun*>(context);
    int64_t stamp;
    if (!StampNanos(run, row->secs, row->nsecs, &stamp) || !StorePacket(run, stamp, row->length)) return 0;
    return MarkItem(run, run->count - 1, row);
}

int JudgedMark(void* context, const JudgeRow* row) {
    FileRun* run = static_cast<FileRun*>(context);
    return MarkItem(run, static_cast<int64_t>(row->frame) - 1, row);
}

void JudgedMessage(void* context, int f, int refused, const char* text, int length) {
    KeepMessage(static_cast<FileRun*>(context), f, refused, text, length);
}

void JudgedKind(void* context, int f, int kind) {
    CalcStoreSetKind(&static_cast<FileRun*>(context)->job->data.calcs, f, kind);
}

// Every refusal comes before the first progress line: a strict run stops there.
int JudgedProgress(void* context, int64_t at, int64_t size) {
    FileRun* run = static_cast<FileRun*>(context);
    CaptureFileJob* job = run->job;
    job->fileSize.store(size, std::memory_order_relaxed);
    if (at) job->bytesRead.store(at, std::memory_order_relaxed);
    return !(job->stopOnMessage && run->messaged.load(std::memory_order_acquire));
}

// The one-pass way: the judges read the file themselves and hand over each
// record's time, length and verdicts; no packet byte crosses a pipe.
void ReadWithJudges(CaptureFileJob* job, FileRun* run) {
    const JudgesSink sink{run, JudgedRecord, JudgedMark, JudgedMessage, JudgedKind, JudgedProgress};
    char reason[kErrorLen];
    Judges* judges = JudgesStartFile(job->rawshark, job->path, job->entries, job->filterCount, &sink, reason);
    if (!judges) {
        char text[sizeof job->message];
        snprintf(text, sizeof text, "The capture file cannot be judged: %.200s", reason);
        Fail(job, text);
        return;
    }
    JudgesReport report;
    JudgesWait(judges, -1, &report);
    JudgesStop(judges);
    KeepMessages(run);
    const int refused = report.stopped && !run->failed && !run->beyond[0];
    job->allJudged = (report.file != JudgesFileUnknown && !report.early) || refused;
    if (run->failed) {
        Fail(job, "Out of memory: the capture file is too large to hold.");
    } else if (report.file == JudgesFileCannotOpen) {
        char text[sizeof job->message];
        snprintf(text, sizeof text, "\nError opening the input file: %.200s", report.reason);
        Fail(job, text);
    } else if (refused) {
        // a refused filter ends a strict run: its message says why
    } else if (run->beyond[0] || report.file == JudgesFileCutShort || report.file == JudgesFileDamaged) {
        const int cut = report.file == JudgesFileCutShort && !run->beyond[0];
        const char* why = run->beyond[0] ? run->beyond : report.reason;
        if (run->count == 0) {
            char text[sizeof job->message];
            snprintf(text, sizeof text, "Corrupted input file: %.200s",
                     cut ? "the file ends in the middle of its first packet" : why);
            Fail(job, text);
        } else {
            KeepPart(job, cut, why, run->count);
        }
    } else if (report.early && run->count == 0 && job->filterCount == 0) {
        // no filter to tell that the judge ended: the run says it
        Fail(job, "The capture file cannot be judged: lumo_judge ended before the end of the file.");
    }
}

// ---------------------------------------------------------------- per filter

void RawsharkVerdict(void* context, int f, int matched) {
    FileRun* run = static_cast<FileRun*>(context);
    PacketStore* store = &run->job->data.store;
    int64_t k = run->cursor[f].load(std::memory_order_relaxed);
    // A verdict with no stored packet behind it (a stray line) is dropped.
    if (k >= PacketStoreCount(store)) return;
    if (matched) PacketStoreMark(store, k, f);
    run->cursor[f].store(k + 1, std::memory_order_release);
}

void RawsharkMessage(void* context, int f, int refused, const char* text, int length) {
    KeepMessage(static_cast<FileRun*>(context), f, refused, text, length);
}

// 1 when every filter has decided `count` packets or decides nothing more.
int AllDecided(const FileRun* run, const RawsharkMngr* rawshark, int64_t count) {
    for (int f = 0; f < run->job->filterCount; ++f) {
        if (RawsharkMngrEnded(rawshark, f)) continue;
        if (run->cursor[f].load(std::memory_order_acquire) != count) return 0;
    }
    return 1;
}

void UpdateProgress(CaptureFileJob* job, pcap_t* handle) {
    FILE* f = pcap_file(handle);
    if (!f) return;
    long pos = ftell(f);
    if (pos >= 0) job->bytesRead.store(pos, std::memory_order_relaxed);
}

// The per-filter way: libpcap reads the file (pcap, nanosecond pcap,
// pcapng of one link type) and every record goes to the rawsharks.
void ReadWithPcap(CaptureFileJob* job, FileRun* run) {
    // An empty file holds no packet, as the judges and tshark read it (the
    // library refuses it for its missing header).
    struct stat empty;
    if (stat(job->path, &empty) == 0 && S_ISREG(empty.st_mode) && empty.st_size == 0) {
        job->allJudged = 1;
        return;
    }
    char errbuf[PCAP_ERRBUF_SIZE] = "";
    pcap_t* handle = pcap_open_offline_with_tstamp_precision(job->path, PCAP_TSTAMP_PRECISION_NANO, errbuf);
    if (!handle) {
        char text[sizeof job->message + PCAP_ERRBUF_SIZE];
        snprintf(text, sizeof text, "\nError opening the input file: %s", errbuf);
        Fail(job, text);
        return;
    }
    FILE* f = pcap_file(handle);
    struct stat st;
    if (f && fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode)) {
        job->fileSize.store(st.st_size, std::memory_order_relaxed);
    }
    const RawsharkSink sink{run, RawsharkVerdict, RawsharkMessage};
    char reason[kErrorLen];
    RawsharkMngr* rawshark =
        RawsharkMngrStart(job->rawshark, pcap_datalink(handle), job->entries, job->filterCount, &sink, reason);
    if (!rawshark) {
        char text[sizeof job->message];
        snprintf(text, sizeof text, "The capture file cannot be judged: %.200s", reason);
        Fail(job, text);
        pcap_close(handle);
        return;
    }
    int result;
    const char* partial = nullptr;  // why the file was not read to its end
    char damage[PCAP_ERRBUF_SIZE + 64];
    struct pcap_pkthdr* h;
    const u_char* bytes;
    while ((result = pcap_next_ex(handle, &h, &bytes)) == 1) {
        int64_t stamp;
        if (!StampNanos(run, h->ts.tv_sec, h->ts.tv_usec, &stamp)) {
            partial = run->beyond;
            break;
        }
        if (!StorePacket(run, stamp, h->len)) break;
        PacketRecordHeader record;
        CaptureRecordFromPcapNano(h, &record);
        RawsharkMngrWritePacket(rawshark, &record, bytes);
        if (run->count % 256 == 0) UpdateProgress(job, handle);
        // A strict run learns of a refused filter from the first verdicts
        // (every refusal comes before them) rather than after the whole file.
        if (run->count == 1 && job->stopOnMessage) {
            for (int i = 0; i < job->waitRounds * 10 && !AllDecided(run, rawshark, 1); i++) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (run->messaged.load(std::memory_order_acquire)) break;
        }
    }
    if (!run->failed) {
        UpdateProgress(job, handle);
        if (result == -1) {
            snprintf(damage, sizeof damage, "%s", pcap_geterr(handle));
            partial = damage;
        }
        // End of input: each rawshark judges what it holds and ends, so its
        // last verdicts and messages come at once.
        RawsharkMngrEndInput(rawshark);
        for (int i = 0;
             i < job->waitRounds * 10 && !(AllDecided(run, rawshark, run->count) && RawsharkMngrAllEnded(rawshark));
             i++) {
            if (job->stopOnMessage && run->messaged.load(std::memory_order_acquire)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // a rawshark that ended early judged fewer
        job->allJudged = 1;
        for (int f = 0; f < job->filterCount; ++f) {
            if (run->cursor[f].load(std::memory_order_acquire) != run->count) job->allJudged = 0;
        }
    }
    RawsharkMngrStop(rawshark);
    KeepMessages(run);
    pcap_close(handle);
    if (run->failed) {
        Fail(job, "Out of memory: the capture file is too large to hold.");
    } else if (partial) {
        if (run->count == 0) {
            char text[sizeof job->message];
            snprintf(text, sizeof text, "Corrupted input file: %.200s", partial);
            Fail(job, text);
        } else {
            // a record libpcap calls truncated is a file cut short
            KeepPart(job, strstr(partial, "truncated") != nullptr, partial, run->count);
        }
    }
}

}  // namespace

void CaptureFileReadThread(CaptureFileJob* job) {
    job->packetCount.store(0, std::memory_order_relaxed);
    job->message[0] = '\0';
    job->allJudged = 0;
    memset(job->lastMessages, 0, sizeof job->lastMessages);
    memset(job->refused, 0, sizeof job->refused);
    job->warning[0] = '\0';
    job->cutShort = 0;
    job->state.store(CaptureJobReading, std::memory_order_release);
    FileRun* run = new (std::nothrow) FileRun{};
    if (!run) {
        Fail(job, "Out of memory: the capture file cannot be read.");
        return;
    }
    run->job = job;
    if (job->rawshark->onePass && JudgesAvailable()) {
        ReadWithJudges(job, run);
    } else {
        ReadWithPcap(job, run);
    }
    delete run;
    if (job->state.load(std::memory_order_relaxed) != CaptureJobFailed) FinishRun(job);
}
