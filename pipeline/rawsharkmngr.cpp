// SPDX-License-Identifier: GPL-2.0-or-later
// rawsharkmngr.cpp - one rawshark per filter, their reader threads, the
// bounded write.
//
//   reader    a rawshark's lines to the sink, how a stopped one is told
//   run       RawsharkMngrStart, RawsharkMngrStop
//   packets   RawsharkMngrWritePacket, RawsharkMngrEndInput
#include "pipeline/rawsharkmngr.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "pipeline/childconsole.h"
#include "pipeline/rawsharkcommand.h"
#include "pipeline/rawsharklines.h"
#include "platform/debuglog.h"
#include "platform/error.h"

namespace {

// Reader states.
enum { ReaderNotStarted = 0, ReaderRunning = 1, ReaderEnded = 2 };

// What the packet source has done to a process's input.
enum { InputOpen = 0, InputStalled = 1, InputEnded = 2 };

struct RawsharkEntry {
    struct RawsharkMngr* run;
    int32_t index;                // the filter
    int32_t judged;               // 1: the filter has a text, so a process and a reader
    ChildConsole console;         // all zero for a filter without a text
    RawsharkLines lines;          // reader thread
    uint64_t verdicts;            // reader thread: verdicts handed on
    std::thread thread;           // not joinable for a filter without a text
    std::atomic<int32_t> reader;  // ReaderNotStarted..ReaderEnded
    // InputOpen, InputStalled once the packet source has killed the process
    // for taking nothing in kRawsharkStallMs, InputEnded once it closed the
    // input; written by the packet source, read by the reader.
    std::atomic<int32_t> input;
};

}  // namespace

struct RawsharkMngr {
    int32_t count;
    RawsharkEntry entries[FilterSetMax];
    RawsharkSink sink;
    std::atomic<int32_t> stopping;
};

namespace {

// ---------------------------------------------------------------- reader

void LineVerdict(void* context, int matched) {
    RawsharkEntry* entry = static_cast<RawsharkEntry*>(context);
    ++entry->verdicts;
    entry->run->sink.verdict(entry->run->sink.context, entry->index, matched);
}

// rawshark speaks before its first verdict only when it cannot use its
// filter; a later line is how it ended.
void LineMessage(void* context, const char* text, int length) {
    RawsharkEntry* entry = static_cast<RawsharkEntry*>(context);
    const int refused = entry->verdicts == 0 ? RefusedFilter : RefusedNone;
    entry->run->sink.message(entry->run->sink.context, entry->index, refused, text, length);
}

void ReadThread(RawsharkEntry* entry) {
    entry->reader.store(ReaderRunning, std::memory_order_release);
    const RawsharkLinesHandler handler{entry, LineVerdict, LineMessage};
    RawsharkLines* lines = &entry->lines;
    for (;;) {
        ssize_t got = read(entry->console.output, lines->buffer + lines->fill,
                           static_cast<size_t>(kRawsharkBufferSize - lines->fill));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) DEBUG_LOG("err,read: errno=%d", errno);
        if (got <= 0) break;
        RawsharkLinesTakeRead(lines, static_cast<int>(got), &handler);
    }
    // A rawshark that ended by itself keeps its last "rawshark:" line; one
    // the packet source stopped says so.
    if (!entry->run->stopping.load(std::memory_order_acquire) &&
        entry->input.load(std::memory_order_acquire) == InputStalled) {
        char text[128];
        int n = snprintf(text, sizeof text, "rawshark not responding for %d s, stopped", kRawsharkStallMs / 1000);
        entry->run->sink.message(entry->run->sink.context, entry->index, RefusedNone, text, n);
    }
    // Nothing of the entry is touched after this store.
    entry->reader.store(ReaderEnded, std::memory_order_release);
}

// Starts the process of a filter and its reader. Returns 1, or 0 with the
// process released.
int StartEntry(RawsharkEntry* entry, const RawsharkCommand* command, char* err) {
    char reason[kErrorLen];
    if (!ChildConsoleNewArgv(command->text, command->argv, &entry->console, reason)) {
        ErrorSet(err, "rawshark cannot be started: %s", reason);
        return 0;
    }
    ChildConsoleInputNonBlocking(&entry->console);
    try {
        entry->thread = std::thread(ReadThread, entry);
    } catch (const std::system_error& e) {
        DEBUG_LOG("err,std::thread: errno=%d", e.code().value());
        ErrorSet(err, "a rawshark reading thread cannot be started: %s", strerror(e.code().value()));
        ChildConsoleRelease(&entry->console);
        return 0;
    }
    return 1;
}

}  // namespace

// ---------------------------------------------------------------- run

RawsharkMngr* RawsharkMngrStart(const RawsharkBlock* rawshark, int linkType, const FilterEntry* entries, int count,
                                const RawsharkSink* sink, char* err) {
    if (count < 0 || count > FilterSetMax) {
        ErrorSet(err, "a filter set holds at most %d filters", FilterSetMax);
        return nullptr;
    }
    RawsharkMngr* run = new (std::nothrow) RawsharkMngr{};
    RawsharkCommand* command = new (std::nothrow) RawsharkCommand;
    if (!run || !command) {
        delete run;
        delete command;
        ErrorSet(err, "out of memory");
        return nullptr;
    }
    run->sink = *sink;
    int ok = 1;
    for (int i = 0; i < count && ok; ++i) {
        RawsharkEntry* entry = &run->entries[i];
        entry->run = run;
        entry->index = i;
        run->count = i + 1;
        char text[sizeof entries[i].filterText];
        memcpy(text, entries[i].filterText, sizeof text);
        text[sizeof text - 1] = '\0';
        if (entries[i].calc != CalcNone) {
            // rawshark names no field's values: the packets are counted, the
            // calculation is not
            const char kNeedsOnePass[] =
                "a calculation needs one-pass judging (Judge all filters in one pass, lumo_judge)";
            sink->message(sink->context, i, RefusedCalc, kNeedsOnePass, static_cast<int>(sizeof kNeedsOnePass - 1));
        }
        if (!text[0]) continue;  // matches every packet: no process, no thread
        entry->judged = 1;
        if (!RawsharkCommandBuild(rawshark, linkType, text, command)) {
            ErrorSet(err, "the rawshark command line is too long");
            ok = 0;
            break;
        }
        RawsharkCommandAppendPreferences(command);
        ok = StartEntry(entry, command, err);
    }
    delete command;
    if (!ok) {
        RawsharkMngrStop(run);
        return nullptr;
    }
    // Every reader runs before the first packet is written, so no packet is
    // skipped for a filter whose reader has not started yet.
    for (int i = 0; i < run->count; ++i) {
        RawsharkEntry* entry = &run->entries[i];
        if (!entry->judged) continue;
        while (entry->reader.load(std::memory_order_acquire) == ReaderNotStarted) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    return run;
}

void RawsharkMngrStop(RawsharkMngr* run) {
    if (!run) return;
    run->stopping.store(1, std::memory_order_release);
    // Kill every process first, so their readers see end of file together;
    // a pipe is closed only after its reader has ended.
    for (int i = 0; i < run->count; ++i) {
        if (run->entries[i].console.process && !ChildConsoleKill(&run->entries[i].console)) {
            DEBUG_LOG("err,filter %d: its rawshark could not be killed", i + 1);
        }
    }
    for (int i = 0; i < run->count; ++i) {
        RawsharkEntry* entry = &run->entries[i];
        if (entry->thread.joinable()) entry->thread.join();
        ChildConsoleRelease(&entry->console);
    }
    delete run;
}

// ---------------------------------------------------------------- packets

void RawsharkMngrWritePacket(RawsharkMngr* run, const PacketRecordHeader* header, const uint8_t* data) {
    for (int i = 0; i < run->count; ++i) {
        RawsharkEntry* entry = &run->entries[i];
        if (!entry->judged) {
            run->sink.verdict(run->sink.context, i, 1);  // no text: every packet matches
            continue;
        }
        if (entry->reader.load(std::memory_order_acquire) != ReaderRunning || entry->console.input == 0 ||
            entry->input.load(std::memory_order_relaxed) != InputOpen) {
            continue;  // ended, or stopped
        }
        iovec parts[2] = {{const_cast<PacketRecordHeader*>(header), sizeof *header},
                          {const_cast<uint8_t*>(data), data ? header->incl_len : 0}};
        int error = ChildConsoleWriteAll(&entry->console, parts, 2, kRawsharkStallMs);
        if (error == ETIMEDOUT) {
            DEBUG_LOG("err,filter %d: its rawshark took nothing for %d ms,pid=%d", i + 1, kRawsharkStallMs,
                      static_cast<int>(entry->console.process));
            // The state first: the reader that sees the end tells why.
            entry->input.store(InputStalled, std::memory_order_release);
            ChildConsoleTerminate(&entry->console);
        } else if (error) {
            DEBUG_LOG("err,write to filter %d's rawshark: errno=%d", i + 1, error);
        }
    }
}

void RawsharkMngrEndInput(RawsharkMngr* run) {
    for (int i = 0; i < run->count; ++i) {
        RawsharkEntry* entry = &run->entries[i];
        if (entry->console.input == 0) continue;
        int expected = InputOpen;
        entry->input.compare_exchange_strong(expected, InputEnded, std::memory_order_acq_rel);
        close(entry->console.input);
        entry->console.input = 0;
    }
}

// ---------------------------------------------------------------- reading

int RawsharkMngrEnded(const RawsharkMngr* run, int f) {
    if (f < 0 || f >= run->count || !run->entries[f].judged) return 0;
    return run->entries[f].reader.load(std::memory_order_acquire) == ReaderEnded;
}

int RawsharkMngrAllEnded(const RawsharkMngr* run) {
    for (int i = 0; i < run->count; ++i) {
        const RawsharkEntry* entry = &run->entries[i];
        if (entry->judged && entry->reader.load(std::memory_order_acquire) != ReaderEnded) return 0;
    }
    return 1;
}

int RawsharkMngrProcessId(const RawsharkMngr* run, int f) {
    return run && f >= 0 && f < run->count ? static_cast<int>(run->entries[f].console.process) : 0;
}

int RawsharkMngrRunning(const RawsharkMngr* run) {
    for (int i = 0; i < run->count; ++i) {
        const RawsharkEntry* entry = &run->entries[i];
        if (entry->judged && entry->reader.load(std::memory_order_acquire) != ReaderRunning) return 0;
    }
    return 1;
}
