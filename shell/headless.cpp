// SPDX-License-Identifier: GPL-2.0-or-later
// headless.cpp - lumo --headless.
//
//   arguments     the options
//   start-up      settings, filters, interface, the pipeline (whose start
//                 tells a missing right or a bad capture filter), the
//                 metrics, the CSV
//   the loop      every 20 ms: the intervals that have ended and whose
//                 packets are all judged go to the CSV; a judge that ends
//                 is told on stderr; a capture that ends by itself ends
//                 the run (exit 1)
//   the end       capture stopped, the last verdicts awaited, the last
//                 finished interval written, everything released
#include "shell/headless.h"

#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "capture/livepipeline.h"
#include "filterset/filterset.h"
#include "graph/graphcsv.h"
#include "pipeline/judges.h"
#include "platform/debuglog.h"
#include "platform/text.h"
#include "shell/liverows.h"
#include "shell/mainwnd.h"
#include "shell/metrics.h"
#include "shell/settings.h"

namespace {

constexpr int kTickMs = 20;

// Set by the signal handler, which may touch nothing else: one per process,
// as the signals are.
volatile sig_atomic_t StopSignal = 0;

void OnStopSignal(int) { StopSignal = 1; }

int ParseWhole(const char* text, int64_t low, int64_t high, int64_t* out) {
    if (!text || !*text || *text == '+' || *text == '-') return 0;
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(text, &end, 10);
    if (errno || *end || v < low || v > high) return 0;
    *out = v;
    return 1;
}

// [ADDRESS:]PORT, with an IPv6 address in brackets.
int ParseListen(const char* text, HeadlessArgs* args) {
    const char* colon = strrchr(text, ':');
    const char* port = colon ? colon + 1 : text;
    args->metricsAddress[0] = '\0';
    if (colon) {
        size_t n = static_cast<size_t>(colon - text);
        if (n == 0 || n >= sizeof args->metricsAddress) return 0;
        memcpy(args->metricsAddress, text, n);
        args->metricsAddress[n] = '\0';
    }
    int64_t p;
    if (!ParseWhole(port, 1, 65535, &p)) return 0;
    args->metricsPort = static_cast<int>(p);
    return 1;
}

// ---------------------------------------------------------------- the run

struct HeadlessState {
    Settings settings;
    MainWndView view;
    LivePipeline pipeline;
    Metrics* metrics;
    FILE* csv;
    GraphRows rows;
    int64_t nextBin;                           // the next interval the CSV gets
    int reportedEnd;                           // the end of a judge was told
    char told[FilterSetMax][kSharedTextSize];  // each filter's message as last told
};

// Writes the intervals before now's that are not written yet, once every
// packet up to the newest of them is judged (or `force`, at the end, after
// the wait for the judges). Returns 0 when the CSV cannot be written.
int WriteFinished(HeadlessState* run, int64_t now, int force) {
    const PacketRing* ring = LivePipelineRing(&run->pipeline);
    if (!run->csv || PacketRingCount(ring) == 0) return 1;
    int64_t nowBin = PacketRingBinAt(ring, now);
    int64_t last = nowBin - 1;  // the newest interval that has ended
    if (last < run->nextBin) return 1;
    if (!force && !LivePipelineDecidedThrough(&run->pipeline, last)) return 1;
    const int limit = run->settings.binCount;
    int64_t columns = nowBin - run->nextBin + 1;
    if (columns > limit) {
        // the counters keep no more; what fell out of them is gone
        run->nextBin = nowBin - limit + 1;
        columns = limit;
    }
    GraphView view;
    LiveViewAt(&view, &run->pipeline, now, run->settings.samplingInterval, static_cast<int>(columns));
    const FilterSet* set = &run->view.filters;
    if (!LiveRowsFill(&run->rows, &view, &run->pipeline, now, set->entries, set->count, nullptr, -1)) return 1;
    if (force && columns >= 2) {
        // The capture's last count of drops comes as it stops, after the
        // end: the last interval written carries them (they happened before
        // the stop; with no later line they were never written).
        const int64_t stopped = PerfCounter();
        const int64_t later = PacketRingBinAt(ring, stopped) - nowBin + 1;
        const int n = static_cast<int>(later < limit ? later : limit);
        std::vector<uint64_t> drops(static_cast<size_t>(n > 0 ? n : 0));
        if (n > 0) PacketRingReadDrops(ring, stopped, drops.data(), n);
        for (uint64_t d : drops) run->rows.dropped[1] += d;
    }
    // column j is interval nowBin - j; column 0 has not ended
    GraphCsvWriteColumns(run->csv, &view, &run->rows, static_cast<int>(columns) - 1, 1, 1);
    run->nextBin = nowBin;
    return fflush(run->csv) == 0 && !ferror(run->csv);
}

// A judge's word on a filter (refused, ended, stopped), told once on
// stderr; the others count on.
void TellMessages(HeadlessState* run) {
    const FilterSet* set = &run->view.filters;
    for (int i = 0; i < set->count; ++i) {
        char message[kSharedTextSize];
        LivePipelineMessage(&run->pipeline, i, message);
        if (!message[0] || strcmp(message, run->told[i]) == 0) continue;
        fprintf(stderr, "lumo: filter %d (%s): %s\n", i + 1, FilterShownText(&set->entries[i]), message);
        memcpy(run->told[i], message, sizeof message);
    }
}

int StartUp(HeadlessState* run, const HeadlessArgs* args, char* err) {
    Settings* settings = &run->settings;
    SettingsLoad(settings, SettingsLumo);
    if (args->interval) settings->samplingInterval = args->interval;
    if (args->captureFilterGiven)
        TextCopy(settings->capture.captureFilter, sizeof settings->capture.captureFilter, args->captureFilter);
    MainWndViewInit(&run->view);
    FilterSet* set = &run->view.filters;
    if (args->filterSet[0]) {
        if (!FileExists(args->filterSet)) {
            ErrorSet(err, "cannot open the filter set %s", args->filterSet);
            return 0;
        }
        FilterSetReport report;
        set->count = FilterSetLoad(args->filterSet, set->entries, FilterSetMax, &report);
        if (report.unusable) {
            ErrorSet(err, "the filter set %s holds no filter set: %s", args->filterSet, report.text);
            return 0;
        }
        if (set->count == 0) {
            ErrorSet(err, "the filter set %s holds no filter", args->filterSet);
            return 0;
        }
        if (report.problems) fprintf(stderr, "lumo: %s: %s\n", args->filterSet, report.text);
    } else {
        FilterSetReport report;
        MainWndLoadStartupFilterSet(&run->view, settings, kStartupFilterSetFile, &report);
        if (report.unusable || report.problems) fprintf(stderr, "lumo: %s: %s\n", kStartupFilterSetFile, report.text);
    }
    int needRawshark = !(settings->rawshark.onePass && JudgesAvailable());
    for (int i = 0; needRawshark && i < set->count; ++i) {
        if (set->entries[i].filterText[0] && !MainWndRawsharkPathUsable(settings)) {
            ErrorSet(err, "Set rawshark file path. (rawshark_path in lumo.ini)");
            return 0;
        }
    }

    LivePipeline* pipeline = &run->pipeline;
    if (!LivePipelineInit(pipeline, settings->binCount, settings->samplingInterval, err)) return 0;
    if (LivePipelineListInterfaces(pipeline, kLiveInterfaceMax, err) < 0) return 0;
    const char* wanted = args->iface[0] ? args->iface : settings->capture.iface.name;
    int chosen = LivePipelineChooseInterface(pipeline, wanted, args->iface[0] != 0, err);
    if (chosen < 0) {
        if (pipeline->interfaceCount == 0) ErrorSet(err, "Network Interface is not found.");
        return 0;
    }
    settings->capture.iface = pipeline->interfaces[chosen];
    // The start says what keeps the capture from running: no right (with
    // the setcap line), a capture filter that does not compile, ...
    // The metrics read a running pipeline; the CSV is made once nothing
    // else can fail.
    if (!LivePipelineStart(pipeline, &settings->capture, &settings->rawshark, set->entries, set->count, err)) {
        return 0;
    }
    if (args->metricsPort && !(run->metrics = MetricsStart(args->metricsAddress, args->metricsPort, pipeline, err))) {
        return 0;
    }
    if (args->csvPath[0]) {
        if (strcmp(args->csvPath, "-") == 0) {
            run->csv = stdout;
        } else if (!(run->csv = fopen(args->csvPath, "w"))) {
            ErrorSet(err, "cannot create %s: %s", args->csvPath, strerror(errno));
            return 0;
        }
    }
    if (run->csv) {
        if (!GraphRowsReset(&run->rows, 1)) {
            ErrorSet(err, "out of memory");
            return 0;
        }
        GraphRowsSetFilters(&run->rows, set->entries, set->count, nullptr, -1);
        run->rows.droppedKnown = 1;
        GraphCsvWriteHeader(run->csv, &run->rows, 1);
        fflush(run->csv);
    }
    return 1;
}

void SleepMs(int ms) {
    timespec t{ms / 1000, static_cast<long>(ms % 1000) * 1000000};
    nanosleep(&t, nullptr);  // a signal cuts it short
}

}  // namespace

int HeadlessWanted(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--headless") == 0) return 1;
    }
    return 0;
}

const char* HeadlessUsageText() {
    return "usage: lumo --headless [--interface NAME] [--filter-set FILE.fs] [--interval MICROSECONDS]\n"
           "                      [--capture-filter TEXT] [--csv FILE|-] [--metrics [ADDRESS:]PORT]\n"
           "                      [--duration SECONDS]\n"
           "\n"
           "Captures and counts like the window, without one. What is not given comes from\n"
           "lumo.ini and the start-up filter set; nothing is saved.\n"
           "\n"
           "  --interface NAME        the interface to capture on\n"
           "  --filter-set FILE.fs    the filters to count\n"
           "  --interval MICROSECONDS the sampling interval (one CSV line each)\n"
           "  --capture-filter TEXT   a libpcap capture filter\n"
           "  --csv FILE|-            the live CSV, one line per finished interval, flushed\n"
           "                          as it is written (- for standard output)\n"
           "  --metrics [ADDRESS:]PORT  serve /metrics for Prometheus (address 127.0.0.1\n"
           "                          unless given)\n"
           "  --duration SECONDS      stop after that long (default: at SIGINT or SIGTERM)\n"
           "  --help                  show this text\n";
}

int HeadlessArgsParse(int argc, char** argv, HeadlessArgs* args, char* err) {
    *args = HeadlessArgs{};
    ErrorClear(err);
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!strcmp(a, "--headless")) continue;
        if (!strcmp(a, "--help") || !strcmp(a, "-h")) {
            args->help = 1;
            continue;
        }
        static const char* const kValued[] = {"--interface", "--filter-set", "--interval", "--capture-filter",
                                              "--csv",       "--metrics",    "--duration"};
        int valued = 0;
        for (const char* v : kValued) valued |= !strcmp(a, v);
        if (!valued) {
            ErrorSet(err, "unknown option %s (lumo --headless --help lists them)", a);
            return 0;
        }
        if (i + 1 >= argc || !argv[i + 1][0]) {
            ErrorSet(err, "%s needs a value", a);
            return 0;
        }
        const char* v = argv[++i];
        int64_t number = 0;
        if (!strcmp(a, "--interface")) {
            if (TextCopy(args->iface, sizeof args->iface, v) >= sizeof args->iface) {
                ErrorSet(err, "--interface: the name is too long");
                return 0;
            }
        } else if (!strcmp(a, "--filter-set")) {
            if (TextCopy(args->filterSet, sizeof args->filterSet, v) >= sizeof args->filterSet) {
                ErrorSet(err, "--filter-set: the path is too long");
                return 0;
            }
        } else if (!strcmp(a, "--interval")) {
            if (!ParseWhole(v, 1, INT64_MAX / 1000, &number)) {
                ErrorSet(err, "--interval needs a whole number of microseconds above 0, not \"%s\"", v);
                return 0;
            }
            args->interval = number;
        } else if (!strcmp(a, "--capture-filter")) {
            if (TextCopy(args->captureFilter, sizeof args->captureFilter, v) >= sizeof args->captureFilter) {
                ErrorSet(err, "--capture-filter: at most 255 characters");
                return 0;
            }
            args->captureFilterGiven = 1;
        } else if (!strcmp(a, "--csv")) {
            if (TextCopy(args->csvPath, sizeof args->csvPath, v) >= sizeof args->csvPath) {
                ErrorSet(err, "--csv: the path is too long");
                return 0;
            }
        } else if (!strcmp(a, "--metrics")) {
            if (!ParseListen(v, args)) {
                ErrorSet(err, "--metrics needs [ADDRESS:]PORT with a port of 1..65535, not \"%s\"", v);
                return 0;
            }
        } else {
            if (!ParseWhole(v, 1, 100LL * 365 * 86400, &number)) {
                ErrorSet(err, "--duration needs a whole number of seconds above 0, not \"%s\"", v);
                return 0;
            }
            args->duration = number;
        }
    }
    return 1;
}

int HeadlessRun(const HeadlessArgs* args) {
    if (args->help) {
        fputs(HeadlessUsageText(), stdout);
        return 0;
    }
    HeadlessState* run = new HeadlessState{};
    // no CSV line may land between a child's start and its exec
    fflush(stdout);
    char err[kErrorLen];
    int code = 0;
    if (!StartUp(run, args, err)) {
        fprintf(stderr, "lumo: %s\n", err);
        DEBUG_LOG("err,%s", err);
        code = 1;
    } else {
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
        const int64_t started = PerfCounter();
        const int64_t frequency = PerfFrequency();
        int writing = 1;
        while (!StopSignal) {
            SleepMs(kTickMs);
            TellMessages(run);
            if (!run->reportedEnd && !LivePipelineJudging(&run->pipeline)) {
                fprintf(stderr, "lumo: a judging process has ended; all traffic is still counted\n");
                run->reportedEnd = 1;
            }
            char ended[kSharedTextSize];
            if (LivePipelineCaptureEnded(&run->pipeline, ended)) {
                // what came before the end is judged and written below
                fprintf(stderr, "lumo: the capture has ended: %s\n", ended);
                code = 1;
                break;
            }
            if (writing && !WriteFinished(run, PerfCounter(), 0)) {
                fprintf(stderr, "lumo: cannot write the CSV: %s\n", strerror(errno));
                writing = 0;
            }
            if (args->duration && PerfCounter() - started >= args->duration * frequency) break;
        }
        // The end: no new packet, the last verdicts in, then the intervals
        // that have ended.
        const int64_t end = PerfCounter();
        LivePipelineStopCapture(&run->pipeline);
        const int64_t last = PacketRingBinAt(LivePipelineRing(&run->pipeline), end) - 1;
        for (int i = 0; i < 2000 / kTickMs && !LivePipelineDecidedThrough(&run->pipeline, last); ++i) {
            SleepMs(kTickMs);
        }
        if (writing) WriteFinished(run, end, 1);
        TellMessages(run);
        DEBUG_LOG("info,stopped");
    }
    MetricsStop(run->metrics);  // no scrape reads the pipeline from here on
    LivePipelineFree(&run->pipeline);
    GraphRowsFree(&run->rows);
    if (run->csv && run->csv != stdout && fclose(run->csv) != 0 && code == 0) {
        fprintf(stderr, "lumo: cannot write the CSV: %s\n", strerror(errno));
        code = 1;
    }
    if (run->csv == stdout) fflush(stdout);
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    delete run;
    return code;
}
