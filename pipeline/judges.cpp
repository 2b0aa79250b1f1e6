// SPDX-License-Identifier: GPL-2.0-or-later
// judges.cpp - a judging run of lumo_judge processes.
//
//   count     JudgesCount, JudgesAvailable
//   rows      a judge's row as the set's row, the merge of several judges
//   lines     what each line of a judge does
//   end       how an ended judge is told
//   reader    the run's one reader thread over every judge's output
//   start     the stream's and the file's judges
//   packets   JudgesWrite, JudgesEndInput
//   owner     JudgesWait, JudgesStop, the readings
//
// One thread reads every judge of a run, so the merge and the report need
// no lock: what the packet source and the owner share with it is atomic.
#include "pipeline/judges.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cctype>
#include <csignal>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "pipeline/childconsole.h"
#include "pipeline/judgefields.h"
#include "pipeline/judgelines.h"
#include "pipeline/judgeplace.h"
#include "pipeline/rawsharkcommand.h"
#include "platform/debuglog.h"
#include "platform/error.h"
#include "platform/platform.h"

namespace {

constexpr char kJudgeName[] = "lumo_judge";
// Rows of several judges waiting for the frames before them: frame f in
// slot f & (kMergeSlots - 1). A judge may run this far ahead of the
// slowest; then its reading waits.
constexpr uint64_t kMergeSlots = 65536;
// A judge's own words after its rows began: far more than a file's or a
// stream's worth (a line per record over the size limit at most).
constexpr uint64_t kJudgeWordsMost = 1000000;

// What the packet source has done to a judge's input.
enum { InputOpen = 0, InputStalled = 1, InputEnded = 2 };

struct Judge {
    ChildConsole console;
    JudgeOutput output;  // reader
    JudgeLineFormat format;
    int32_t open;                   // reader: its output is not at its end
    int32_t held;                   // reader: a line waits for another judge's
    int32_t whole;                  // reader, file: it reached the file's end
    std::atomic<int32_t> input;     // InputOpen..InputEnded; the packet source writes it
    std::atomic<int32_t> ended;     // its end was read; the packet source stops writing to it
    char note[kJudgeLineKeep + 1];  // reader: its last own word
    // reader: how it broke the protocol of its lines ("" while it keeps
    // it); it is stopped then, and nothing more of it is taken
    char broke[160];
    int32_t cutLine;    // reader: its output ended inside a line
    uint64_t rowsRead;  // reader: its row lines
    uint64_t words;     // reader: its own words after its first row
};

// A row of one of several judges of a stream, waiting for its turn.
struct MergeSlot {
    uint64_t frame;  // 0: free
    char verdicts[FilterSetMax];
};

}  // namespace

struct Judges {
    int32_t source;
    int32_t count;  // judges started
    Judge judge[kJudgesMax];
    int32_t filterCount;
    FilterEntry filters[FilterSetMax];
    int32_t servedCount;             // positions of every judge's lines
    int32_t served[FilterSetMax];    // the filter of each position
    int32_t calcCount;               // positions with a field
    int32_t calcSlot[FilterSetMax];  // position -> its index among those, or -1
    JudgesSink sink;
    std::thread reader;
    std::atomic<int32_t> readerDone;
    std::atomic<int32_t> stopping;
    std::atomic<int32_t> running;  // no judge's end read yet
    std::atomic<int32_t> broken;   // a judge ended early: no judge gets more packets
    std::atomic<uint64_t> rows;
    // the packet source's
    int32_t linkType;
    uint64_t written;
    std::atomic<uint64_t> fed;  // packets written to the judges, for the reader to check rows against
    PacketRecordHeader first;
    // the reader's
    MergeSlot* slots;  // several judges of a stream
    CalcCell* cells;   // their sums: kMergeSlots * calcCount
    uint64_t next;     // stream: the next frame to hand on
    int64_t fileSize;  // file: as the first judge gave it
    int32_t told;      // an early end was told
    JudgesReport report;
};

// ---------------------------------------------------------------- count

int JudgesCount(const RawsharkBlock* rawshark, int source, const FilterEntry* entries, int count, char* why,
                int whySize) {
    if (why && whySize > 0) why[0] = '\0';
    int judged = 0;
    const char* texts[2 * FilterSetMax];
    int n = 0;
    for (int i = 0; i < count && i < FilterSetMax; ++i) {
        judged |= FilterNeedsJudge(&entries[i]);
        texts[n++] = entries[i].filterText;
        if (entries[i].calc != CalcNone) texts[n++] = entries[i].calcField;
    }
    if (!judged) return 1;
    int judges = rawshark->judges;
    if (judges <= 0) {
        long cores = sysconf(_SC_NPROCESSORS_ONLN);
        judges = static_cast<int>(source == JudgesFile ? cores : cores - 1);
        if (judges > 8) judges = 8;
    }
    if (judges < 1) judges = 1;
    if (judges > kJudgesMax) judges = kJudgesMax;
    char reason[320];
    if (judges > 1 && JudgeFieldsBlocked(texts, n, reason, sizeof reason)) {
        if (why && whySize > 0) snprintf(why, static_cast<size_t>(whySize), "%s", reason);
        return 1;
    }
    return judges;
}

int JudgesAvailable() {
    char path[kPathMax];
    return ProgramFilePath(kJudgeName, path, sizeof path) && FileExists(path);
}

int JudgesStartFileTool(const char* const* args, ChildConsole* child, char* err) {
    char judge[kPathMax];
    if (!ProgramFilePath(kJudgeName, judge, sizeof judge) || !FileExists(judge)) {
        ErrorSet(err, "%s is not in the program folder (%s)", kJudgeName, judge);
        return 0;
    }
    const char* argv[16];
    int n = 0;
    argv[n++] = judge;
    for (; args[n - 1] && n < 15; ++n) argv[n] = args[n - 1];
    argv[n] = nullptr;
    char reason[kErrorLen];
    if (!ChildConsoleNewArgv(kJudgeName, argv, child, reason)) {
        ErrorSet(err, "%s cannot start: %s", judge, reason);
        return 0;
    }
    close(child->input);  // a file judge reads no input
    child->input = 0;
    return 1;
}

namespace {

// ---------------------------------------------------------------- rows

// The set's row of a judge's line: each position's verdict and sums at its
// filter; a filter that needs no judge matches.
void FillRow(const Judges* r, const JudgeLine* line, JudgeRow* row) {
    for (int f = 0; f < r->filterCount; ++f) row->verdicts[f] = FilterNeedsJudge(&r->filters[f]) ? '0' : '1';
    for (int p = 0; p < r->servedCount; ++p) {
        int f = r->served[p];
        row->verdicts[f] = line ? line->verdicts[p] : '0';
        if (r->calcSlot[p] >= 0) row->cells[f] = line ? line->cells[p] : CalcCell{};
    }
}

int Hand(Judges* r, JudgeRow* row) {
    if (!r->sink.row(r->sink.context, row)) return 0;
    r->rows.store(r->rows.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    return 1;
}

// Hands on the merged rows that are complete, in frame order.
int HandMerged(Judges* r) {
    JudgeRow row;
    for (;;) {
        uint64_t slot = r->next & (kMergeSlots - 1);
        MergeSlot* s = &r->slots[slot];
        if (s->frame != r->next) return 1;
        row.frame = r->next;
        for (int f = 0; f < r->filterCount; ++f) row.verdicts[f] = FilterNeedsJudge(&r->filters[f]) ? '0' : '1';
        for (int p = 0; p < r->servedCount; ++p) {
            int f = r->served[p];
            row.verdicts[f] = s->verdicts[p];
            if (r->calcSlot[p] >= 0) row.cells[f] = r->cells[slot * r->calcCount + r->calcSlot[p]];
        }
        s->frame = 0;
        r->next++;
        if (!Hand(r, &row)) return 0;
    }
}

// A row of one of several judges of a stream into its frame's slot, then
// every complete frame on. Returns 1, 0 to wait (the judge runs too far
// ahead), -1 when the sink ended the run.
int Merge(Judges* r, const JudgeLine* line) {
    if (line->frame < r->next) return 1;                 // a frame handed on already: not a row of this run
    if (line->frame - r->next >= kMergeSlots) return 0;  // too far ahead: the slowest catches up first
    uint64_t slot = line->frame & (kMergeSlots - 1);
    MergeSlot* s = &r->slots[slot];
    s->frame = line->frame;
    memcpy(s->verdicts, line->verdicts, static_cast<size_t>(r->servedCount));
    for (int p = 0; p < r->servedCount; ++p) {
        if (r->calcSlot[p] >= 0) r->cells[slot * r->calcCount + r->calcSlot[p]] = line->cells[p];
    }
    return HandMerged(r) ? 1 : -1;
}

// ---------------------------------------------------------------- lines

void Message(Judges* r, int position, int refused, const char* text, int length) {
    if (position < 0 || position >= r->servedCount) return;
    r->sink.message(r->sink.context, r->served[position], refused, text, length);
}

// What the field of a position holds; a calculation other than count
// cannot be made of a field that holds no numbers.
void Kind(Judges* r, int position, int kind) {
    if (position < 0 || position >= r->servedCount) return;
    int f = r->served[position];
    if (r->sink.kind) r->sink.kind(r->sink.context, f, kind);
    if (kind == CalcKindOther && r->filters[f].calc != CalcCount) {
        char text[kJudgeLineKeep + 1];
        int n = snprintf(text, sizeof text, "%.120s holds neither numbers nor time intervals: only count works on it",
                         r->filters[f].calcField);
        r->sink.message(r->sink.context, f, RefusedCalc, text, n);
    }
}

// A judge's output comes from a process that has just dissected packets
// from anywhere: one that breaks the protocol of its lines (a line that is
// no row among its rows, more verdicts than packets, a frame out of turn or
// past the packets, a line longer than any it writes, words without end) is
// stopped with the reason, and nothing more of it is taken, so that no
// counter and no store takes a row that is not one.
void Break(Judges* r, int j, const char* reason, const char* text = nullptr, int size = 0) {
    Judge* judge = &r->judge[j];
    if (judge->broke[0]) return;
    char shown[48] = "";
    if (text) {
        // the line's start, printable
        int n = size < 40 ? size : 40;
        for (int k = 0; k < n; ++k) {
            const unsigned char c = static_cast<unsigned char>(text[k]);
            shown[k] = c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
        }
        shown[n] = '\0';
    }
    snprintf(judge->broke, sizeof judge->broke, "%s%s%s%s", reason, text ? " (\"" : "", shown,
             text ? (size > 40 ? "...\")" : "\")") : "");
    DEBUG_LOG("err,judge %d of %d broke its protocol: %s", j + 1, r->count, judge->broke);
    ChildConsoleTerminate(&judge->console);
}

// One line of judge j. Returns 1 when taken, 0 when it waits for another
// judge's (the judge is not read meanwhile), -1 when the run ends.
int TakeLine(Judges* r, int j, const char* text, int size) {
    Judge* judge = &r->judge[j];
    if (judge->broke[0]) return 1;  // nothing more of it counts
    JudgeLine line;
    switch (JudgeLineParse(&judge->format, text, size, &line)) {
        case JudgeLineRow: {
            JudgeRow row;
            ++judge->rowsRead;
            const uint64_t fed = r->fed.load(std::memory_order_seq_cst);
            if (judge->format.shape == JudgeShapeNumbered) {
                char why[96];
                if (line.frame < r->next || line.frame > fed) {
                    snprintf(why, sizeof why, "frame %llu is out of turn (%llu handed on, %llu written)",
                             static_cast<unsigned long long>(line.frame), static_cast<unsigned long long>(r->next - 1),
                             static_cast<unsigned long long>(fed));
                    Break(r, j, why);
                    return 1;
                }
                return Merge(r, &line);
            }
            if (r->source == JudgesStream && r->rows.load(std::memory_order_relaxed) >= fed) {
                Break(r, j, "more verdicts than packets");
                return 1;
            }
            if (judge->format.shape == JudgeShapeMark) {
                // the first judge hands the record, then its mark may follow
                uint64_t handed = r->rows.load(std::memory_order_relaxed);
                if (line.frame > handed && r->judge[0].whole) {
                    char why[96];
                    snprintf(why, sizeof why, "frame %llu is marked, past the file's %llu records",
                             static_cast<unsigned long long>(line.frame), static_cast<unsigned long long>(handed));
                    Break(r, j, why);
                    return 1;
                }
                if (line.frame > handed) return r->judge[0].open ? 0 : 1;
                row.frame = line.frame;
                FillRow(r, &line, &row);
                return r->sink.mark(r->sink.context, &row) ? 1 : -1;
            }
            row.frame = r->rows.load(std::memory_order_relaxed) + 1;
            row.secs = line.secs;
            row.nsecs = line.nsecs;
            row.length = line.length;
            FillRow(r, &line, &row);
            return Hand(r, &row) ? 1 : -1;
        }
        // every judge names the same filters and fields: the first speaks
        case JudgeLineFilter:
        case JudgeLineField:
            // The judge numbers the filters it was given; the message names
            // the filter by its number in the set, as every other message
            // does (fault: "filter 7 (...): lumo_judge: filter 6: ...").
            if (j == 0 && line.position >= 0 && line.position < r->servedCount) {
                const std::string whole(line.text, static_cast<size_t>(line.textLength));
                size_t colon = whole.find(": ", sizeof kJudgeLinePrefix);
                const std::string said = colon == std::string::npos ? whole : whole.substr(colon + 2);
                char text[kJudgeLineKeep + 1];
                int n = snprintf(text, sizeof text, "%s %s %d: %s", kJudgeLinePrefix,
                                 line.kind == JudgeLineFilter ? "filter" : "field", r->served[line.position] + 1,
                                 said.c_str());
                Message(r, line.position, line.kind == JudgeLineFilter ? RefusedFilter : RefusedCalc, text,
                        n < static_cast<int>(sizeof text) ? n : static_cast<int>(sizeof text) - 1);
            }
            return 1;
        case JudgeLineKindOf:
            if (j == 0) Kind(r, line.position, static_cast<int>(line.number));
            return 1;
        case JudgeLineAlone:
            if (j == 0) DEBUG_LOG("info,one judge: %.*s", line.textLength, line.text);
            return 1;
        case JudgeLineSize:
        case JudgeLineAt:
            if (j != 0 || !r->sink.progress) return 1;
            if (line.kind == JudgeLineSize) r->fileSize = line.number;
            return r->sink.progress(r->sink.context, line.kind == JudgeLineAt ? line.number : 0, r->fileSize) ? 1 : -1;
        case JudgeLineEnd:
        case JudgeLineCutShort:
        case JudgeLineDamaged:
        case JudgeLineCannotOpen:
            judge->whole = 1;
            if (j == 0) {
                r->report.file = line.kind == JudgeLineEnd        ? JudgesFileWhole
                                 : line.kind == JudgeLineCutShort ? JudgesFileCutShort
                                 : line.kind == JudgeLineDamaged  ? JudgesFileDamaged
                                                                  : JudgesFileCannotOpen;
                snprintf(r->report.reason, sizeof r->report.reason, "%.*s", line.textLength,
                         line.text ? line.text : "");
            }
            return 1;
        case JudgeLineNote:
            snprintf(judge->note, sizeof judge->note, "%.*s", line.textLength, line.text);
            if (judge->rowsRead > 0 && ++judge->words > kJudgeWordsMost) Break(r, j, "it writes words without end");
            return 1;
        default:
            // Before its first row a judge may still say what the engine's
            // start-up printed; a line that starts as a row does not, and
            // after the rows began every line is a row or its own word.
            if (judge->rowsRead > 0 ||
                (size > 0 && (isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-' || text[0] == '='))) {
                Break(r, j, "a line that is no row of its", text, size);
            }
            return 1;
    }
}

struct TakeContext {
    Judges* r;
    int j;
    int result;  // -1 once the run ends
};

int Take(void* context, const char* line, int size) {
    TakeContext* c = static_cast<TakeContext*>(context);
    if (c->result < 0) return 1;  // the run ended: the rest is passed over
    int taken = TakeLine(c->r, c->j, line, size);
    if (taken < 0) c->result = -1;
    return taken != 0;
}

// Takes judge j's lines. Returns 0 when the run ends.
int TakeLines(Judges* r, int j) {
    TakeContext context{r, j, 1};
    Judge* judge = &r->judge[j];
    judge->held = !JudgeOutputTake(&judge->output, Take, &context);
    if (judge->output.dropped > 0) {
        char why[64];
        snprintf(why, sizeof why, "a line longer than %d bytes", kJudgeOutputSize);
        Break(r, j, why);
    }
    return context.result > 0;
}

// ---------------------------------------------------------------- end

// The message every filter gets when judge j ended before its input (or
// its file) did: stopped for taking nothing, or how it ended, with its
// last word.
void TellEarlyEnd(Judges* r, int j) {
    Judge* judge = &r->judge[j];
    char text[kJudgeLineKeep + 1];
    if (judge->broke[0]) {
        snprintf(text, sizeof text, "%s stopped: it broke the protocol of its lines: %s", kJudgeName, judge->broke);
    } else if (judge->input.load(std::memory_order_acquire) == InputStalled) {
        snprintf(text, sizeof text, "%s not responding for %d s, stopped", kJudgeName, kJudgesStallMs / 1000);
    } else {
        int status = 0;
        char how[80] = "";
        if (ChildConsoleEndStatus(&judge->console, 1000, &status)) {
            if (WIFEXITED(status)) {
                snprintf(how, sizeof how, " (exit code %d)", WEXITSTATUS(status));
            } else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) {
                // its fence (tools/engine/fence.h) killed it
                snprintf(how, sizeof how, " (killed by signal %d: a system call its fence forbids)", SIGSYS);
            } else if (WIFSIGNALED(status)) {
                snprintf(how, sizeof how, " (killed by signal %d)", WTERMSIG(status));
            }
        }
        const char* note = judge->note[0] ? judge->note + sizeof kJudgeLinePrefix - 1 : "";
        while (*note == ' ') ++note;
        snprintf(text, sizeof text, "%s ended%s%s%.150s", kJudgeName, how, note[0] ? ": " : "", note);
    }
    DEBUG_LOG("err,judge %d of %d: %s", j + 1, r->count, text);
    for (int p = 0; p < r->servedCount; ++p) Message(r, p, RefusedNone, text, static_cast<int>(strlen(text)));
}

// Judge j's output is at its end. A judge ended early when its input was
// still open, or it did not exit 0 (a stream), or it did not reach the
// file's end (a file); the first that did is told, and from then on no
// judge gets more packets.
void JudgeEnded(Judges* r, int j) {
    Judge* judge = &r->judge[j];
    judge->open = 0;
    judge->ended.store(1, std::memory_order_release);
    r->running.store(0, std::memory_order_release);
    if (r->stopping.load(std::memory_order_acquire)) return;
    int early;
    if (judge->broke[0] || judge->cutLine) {
        early = 1;
    } else if (r->source == JudgesFile) {
        early = !judge->whole;
    } else {
        int status = 0;
        early = judge->input.load(std::memory_order_acquire) != InputEnded ||
                !ChildConsoleEndStatus(&judge->console, 1000, &status) || !WIFEXITED(status) ||
                WEXITSTATUS(status) != 0;
    }
    if (!early) return;
    r->broken.store(1, std::memory_order_release);
    r->report.early = 1;
    if (!r->told) {
        r->told = 1;
        TellEarlyEnd(r, j);
    }
}

// ---------------------------------------------------------------- reader

void ReadLoop(Judges* r) {
    int going = 1;
    while (going && !r->stopping.load(std::memory_order_acquire)) {
        pollfd fds[kJudgesMax];
        int which[kJudgesMax];
        int n = 0;
        for (int j = 0; j < r->count; ++j) {
            const Judge* judge = &r->judge[j];
            if (!judge->open || judge->held) continue;
            fds[n] = {judge->console.output, POLLIN, 0};
            which[n++] = j;
        }
        if (n == 0) break;  // every output at its end (a held line's judge is never the last one open)
        if (poll(fds, static_cast<nfds_t>(n), -1) < 0) {
            if (errno == EINTR) continue;
            DEBUG_LOG("err,poll: errno=%d", errno);
            break;
        }
        uint64_t before = r->rows.load(std::memory_order_relaxed);
        for (int i = 0; i < n && going; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            int j = which[i];
            int got = JudgeOutputRead(&r->judge[j].output, r->judge[j].console.output);
            if (got == -2) {
                DEBUG_LOG("err,out of memory for judge %d's output", j + 1);
                going = 0;
                break;
            }
            if (got <= 0) {
                TakeLines(r, j);  // what it wrote last, before its end
                if (r->judge[j].output.fill > 0 && !r->judge[j].held && !r->judge[j].broke[0]) {
                    // a row without its end is no row: the judge ended early
                    r->judge[j].cutLine = 1;
                    snprintf(r->judge[j].note, sizeof r->judge[j].note, "%s its output ends inside a line",
                             kJudgeLinePrefix);
                }
                JudgeEnded(r, j);
                continue;
            }
            going = TakeLines(r, j);
        }
        // rows went on: a judge's waiting line may follow now
        for (int j = 0; going && j < r->count && r->rows.load(std::memory_order_relaxed) != before; ++j) {
            if (r->judge[j].held) going = TakeLines(r, j);
        }
        // a judge that waits for one that has ended waits for nothing
        for (int j = 0; going && j < r->count; ++j) {
            if (r->judge[j].held && !r->judge[0].open && r->source == JudgesFile) going = TakeLines(r, j);
        }
    }
    if (!going) r->report.stopped = 1;
    r->report.judges = r->count;
    r->report.rows = r->rows.load(std::memory_order_relaxed);
    r->readerDone.store(1, std::memory_order_release);
}

// ---------------------------------------------------------------- start

Judges* Setup(int source, const FilterEntry* entries, int count, const JudgesSink* sink, char* err) {
    if (count < 0 || count > FilterSetMax) {
        ErrorSet(err, "a filter set holds at most %d filters", FilterSetMax);
        return nullptr;
    }
    Judges* r = new (std::nothrow) Judges{};
    if (!r) {
        ErrorSet(err, "out of memory");
        return nullptr;
    }
    r->source = source;
    r->filterCount = count;
    r->sink = *sink;
    r->next = 1;
    r->running.store(1, std::memory_order_relaxed);
    for (int i = 0; i < count; ++i) {
        r->filters[i] = entries[i];
        r->filters[i].filterText[sizeof r->filters[i].filterText - 1] = '\0';
        r->filters[i].calcField[sizeof r->filters[i].calcField - 1] = '\0';
        if (!FilterNeedsJudge(&r->filters[i])) continue;
        int p = r->servedCount++;
        r->served[p] = i;
        r->calcSlot[p] = r->filters[i].calc != CalcNone ? r->calcCount++ : -1;
    }
    return r;
}

// Starts judge j with the command; the stream's input does not block.
int StartJudge(Judges* r, int j, const RawsharkCommand* command, int shape, char* err) {
    Judge* judge = &r->judge[j];
    char reason[kErrorLen];
    if (!ChildConsoleNewArgv(command->text, command->argv, &judge->console, reason)) {
        ErrorSet(err, "%s cannot be started: %s", kJudgeName, reason);
        return 0;
    }
    judge->format.shape = shape;
    judge->format.verdicts = r->servedCount;
    for (int p = 0; p < r->servedCount; ++p) {
        if (r->calcSlot[p] >= 0) judge->format.calcMask |= 1u << p;
    }
    judge->open = 1;
    if (r->source == JudgesFile) {
        close(judge->console.input);  // the judge reads the file, not its input
        judge->console.input = 0;
        judge->input.store(InputEnded, std::memory_order_relaxed);
    } else {
        ChildConsoleInputNonBlocking(&judge->console);
    }
    r->count = j + 1;
    return 1;
}

// Starts the run's reader once its judges started: returns the run, or
// stops it and returns null with the reason in err.
Judges* StartReader(Judges* r, int judges, int started, const RawsharkCommand* command, char* err) {
    if (started) {
        try {
            r->reader = std::thread(ReadLoop, r);
            DEBUG_LOG("info,%d judge(s) of %d filters: %s", judges, r->servedCount, command->text);
            return r;
        } catch (const std::system_error& e) {
            DEBUG_LOG("err,std::thread: errno=%d", e.code().value());
            ErrorSet(err, "the judges' reading thread cannot be started: %s", strerror(e.code().value()));
        }
    }
    r->readerDone.store(1, std::memory_order_release);
    JudgesStop(r);
    return nullptr;
}

// The judges' command: the set's, then the judge's part of several.
struct CommandHolder {
    RawsharkCommand* command = new (std::nothrow) RawsharkCommand;
    ~CommandHolder() { delete command; }
};

}  // namespace

Judges* JudgesStartStream(const RawsharkBlock* rawshark, int linkType, const FilterEntry* entries, int count,
                          const JudgesSink* sink, char* err) {
    Judges* r = Setup(JudgesStream, entries, count, sink, err);
    if (!r) return nullptr;
    r->linkType = linkType;
    if (r->servedCount == 0) {
        r->readerDone.store(1, std::memory_order_release);  // nothing to judge: every row goes at once
        return r;
    }
    char why[320];
    const int n = JudgesCount(rawshark, JudgesStream, entries, count, why, sizeof why);
    if (why[0]) DEBUG_LOG("info,one judge: %s", why);
    CommandHolder holder;
    RawsharkCommand* command = holder.command;
    char path[kPathMax];
    if (n > 1) {
        r->slots = new (std::nothrow) MergeSlot[kMergeSlots]();
        if (r->calcCount) r->cells = new (std::nothrow) CalcCell[kMergeSlots * static_cast<uint64_t>(r->calcCount)];
    }
    if (!command || (n > 1 && (!r->slots || (r->calcCount && !r->cells)))) {
        ErrorSet(err, "out of memory");
    } else if (!ProgramFilePath(kJudgeName, path, sizeof path) ||
               !RawsharkCommandBuildJudge(rawshark, path, linkType, count, entries, command) ||
               (n > 1 && !RawsharkCommandAppendJudgePart(command, 0, n))) {
        ErrorSet(err, "the %s command line is too long", kJudgeName);
    } else {
        int started = 1;
        for (int j = 0; j < n && started; ++j) {
            started = StartJudge(r, j, command, n > 1 ? JudgeShapeNumbered : JudgeShapeStream, err);
        }
        return StartReader(r, n, started, command, err);
    }
    return StartReader(r, n, 0, command, err);
}

Judges* JudgesStartFile(const RawsharkBlock* rawshark, const char* path, const FilterEntry* entries, int count,
                        const JudgesSink* sink, char* err) {
    Judges* r = Setup(JudgesFile, entries, count, sink, err);
    if (!r) return nullptr;
    char why[320];
    const int n = JudgesCount(rawshark, JudgesFile, entries, count, why, sizeof why);
    if (why[0]) DEBUG_LOG("info,one judge: %s", why);
    CommandHolder holder;
    RawsharkCommand* command = holder.command;
    char judgePath[kPathMax];
    int started = command != nullptr;
    if (!command) ErrorSet(err, "out of memory");
    for (int j = 0; j < n && started; ++j) {
        if (!ProgramFilePath(kJudgeName, judgePath, sizeof judgePath) ||
            !RawsharkCommandBuildFileJudge(rawshark, judgePath, path, count, entries, command) ||
            (n > 1 && !RawsharkCommandAppendJudgePart(command, j + 1, n))) {
            ErrorSet(err, "the %s command line is too long", kJudgeName);
            started = 0;
        } else {
            started = StartJudge(r, j, command, j == 0 ? JudgeShapeRecord : JudgeShapeMark, err);
        }
    }
    return StartReader(r, n, started, command, err);
}

// ---------------------------------------------------------------- packets

namespace {

// Writes the record to judge j (numbered: the 16 bytes one of several takes
// after the header); stops a judge that takes nothing.
void WriteTo(Judges* r, int j, const PacketRecordHeader* header, const uint8_t* data, const uint8_t* numbered) {
    Judge* judge = &r->judge[j];
    if (judge->input.load(std::memory_order_relaxed) != InputOpen || judge->ended.load(std::memory_order_acquire)) {
        return;
    }
    iovec parts[3];
    int n = 0;
    parts[n++] = {const_cast<PacketRecordHeader*>(header), sizeof *header};
    if (numbered) parts[n++] = {const_cast<uint8_t*>(numbered), 16};
    if (header->incl_len && data) parts[n++] = {const_cast<uint8_t*>(data), header->incl_len};
    int error = ChildConsoleWriteAll(&judge->console, parts, n, kJudgesStallMs);
    if (error == ETIMEDOUT) {
        DEBUG_LOG("err,judge %d took nothing for %d ms,pid=%d", j + 1, kJudgesStallMs,
                  static_cast<int>(judge->console.process));
        // The state first: the reader that sees the end tells why.
        judge->input.store(InputStalled, std::memory_order_release);
        ChildConsoleTerminate(&judge->console);
    } else if (error) {
        DEBUG_LOG("err,write to judge %d: errno=%d", j + 1, error);
    }
}

}  // namespace

void JudgesWrite(Judges* r, const PacketRecordHeader* header, const uint8_t* data) {
    if (r->count == 0) {
        // nothing to judge: every filter matches every packet
        JudgeRow row;
        row.frame = ++r->written;
        FillRow(r, nullptr, &row);
        Hand(r, &row);
        return;
    }
    // offered before it is written: no answer of a judge comes before it
    r->fed.fetch_add(1, std::memory_order_seq_cst);
    if (r->count == 1) {
        WriteTo(r, 0, header, data, nullptr);
        return;
    }
    // Several judges: the packet goes to its conversation's, numbered as
    // in the capture, with the capture's first time.
    uint64_t frame = ++r->written;
    if (frame == 1) r->first = *header;
    if (r->broken.load(std::memory_order_acquire)) return;
    uint8_t numbered[16];
    for (int b = 0; b < 8; ++b) numbered[b] = static_cast<uint8_t>(frame >> (8 * b));
    for (int b = 0; b < 4; ++b) {
        numbered[8 + b] = static_cast<uint8_t>(r->first.ts_sec >> (8 * b));
        numbered[12 + b] = static_cast<uint8_t>(r->first.ts_usec >> (8 * b));
    }
    int j = JudgeOfPacket(r->linkType, data, data ? header->incl_len : 0, r->count);
    WriteTo(r, j, header, data, numbered);
}

void JudgesEndInput(Judges* r) {
    for (int j = 0; j < r->count; ++j) {
        Judge* judge = &r->judge[j];
        if (judge->console.input == 0) continue;
        int expected = InputOpen;
        judge->input.compare_exchange_strong(expected, InputEnded, std::memory_order_acq_rel);
        close(judge->console.input);
        judge->console.input = 0;
    }
}

// ---------------------------------------------------------------- owner

int JudgesWait(Judges* r, int waitMs, JudgesReport* report) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs < 0 ? 0 : waitMs);
    while (!r->readerDone.load(std::memory_order_acquire)) {
        if (waitMs >= 0 && std::chrono::steady_clock::now() >= deadline) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (report) {
        *report = r->report;
        report->judges = r->count;
        report->rows = r->rows.load(std::memory_order_acquire);
    }
    return 1;
}

void JudgesStop(Judges* r) {
    if (!r) return;
    r->stopping.store(1, std::memory_order_release);
    // Killed, not reaped: the reader may still be asking how one ended. Its
    // poll sees every output end.
    for (int j = 0; j < r->count; ++j) ChildConsoleTerminate(&r->judge[j].console);
    if (r->reader.joinable()) r->reader.join();
    for (int j = 0; j < r->count; ++j) {
        ChildConsoleRelease(&r->judge[j].console);
        JudgeOutputFree(&r->judge[j].output);
    }
    delete[] r->slots;
    delete[] r->cells;
    delete r;
}

int JudgesRunning(const Judges* r) { return r->running.load(std::memory_order_acquire); }

uint64_t JudgesRows(const Judges* r) { return r->rows.load(std::memory_order_acquire); }

int JudgesProcesses(const Judges* r) { return r->count; }

int JudgesProcessId(const Judges* r, int j) {
    return r && j >= 0 && j < r->count ? static_cast<int>(r->judge[j].console.process) : 0;
}
