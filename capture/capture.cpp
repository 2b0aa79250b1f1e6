// SPDX-License-Identifier: GPL-2.0-or-later
// capture.cpp - the source module "capture", over the capture helper.
//
//   helper           its path, a run to its end (list, check), its word
//   discovery        CaptureGetInterfaceList, CaptureTestFilter
//   capture thread   the start (waits for the helper's open), the stream's
//                    reader, CaptureStopThread, CapturePacketHandlerControl
//   dump             CaptureFileStart and the rest, over capture/dumpfile
//
// Guards of a Capture, besides the dump's own:
//   handlerLock  held by the reader while it hands a packet (or drops) to
//                the callbacks; the switch takes it to change handlerOn, so
//                switching off waits for a call in progress.
#include "capture/capture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "capture/dumpfile.h"
#include "capture/helperstream.h"
#include "pipeline/childconsole.h"
#include "platform/debuglog.h"
#include "platform/platform.h"
#include "platform/text.h"

// The helper writes its records in the machine's order, which the ring, the
// judges' record stream and the dump file read as little-endian here.
static_assert(std::endian::native == std::endian::little, "records are read in host order");

const char kCaptureHelperName[] = "lumo_capture";

namespace {

constexpr int kDefaultSnapLength = 0xFFFF;
constexpr int kOpenWaitMs = 10000;        // the helper's start and open
constexpr int kRunWaitMs = 10000;         // a list or a check, whole
constexpr int kStopWaitMs = 3000;         // the helper's end after SIGTERM
constexpr size_t kReadRound = 1 << 18;    // stream bytes read before the word is looked at again
constexpr size_t kThroughsHeld = 256;     // "through" words kept while the stream is behind
constexpr int kStreamPipeSize = 1 << 20;  // bytes the kernel holds between helper and reader
constexpr int kSnapLengthMost = 262144;   // the most a capture's record holds (libpcap's own bound)

// Exit codes of the helper (tools/capture/lumo_capture.cpp).
constexpr int kHelperDenied = 3;
constexpr int kHelperFilter = 4;

// Tests replace the interface list; the one value of the module that is
// the process's, since the machine's list is too.
std::atomic<CaptureInterfaceListFn> ListHook{nullptr};

// ---------------------------------------------------------------- helper

// Lines of the helper's standard error, split at LF.
struct WordReader {
    std::string pending;
    // Appends bytes; hands each whole line (without "lumo_capture: ") to fn.
    template <typename Fn>
    void Feed(const char* bytes, size_t n, Fn fn) {
        HelperWordsFeed(
            &pending, bytes, n, [](void* c, const std::string& line) { (*static_cast<Fn*>(c))(line); }, &fn);
    }
};

// What the helper said about a failure, as a line starting with one of the
// kinds below; the text after the kind.
int WordIs(const std::string& line, const char* kind, std::string* text) {
    size_t n = strlen(kind);
    if (line.compare(0, n, kind) != 0) return 0;
    if (text) *text = line.substr(n);
    return 1;
}

int HelperPath(char* out, size_t size, char* err) {
    if (!ProgramFilePath(kCaptureHelperName, out, size)) {
        ErrorSet(err, "the program folder's path is too long");
        return 0;
    }
    return 1;
}

// Starts the helper with args (argv[0] is its path); err says why it cannot.
int StartHelper(const std::vector<std::string>& args, ChildConsole* helper, char* err) {
    std::vector<const char*> argv;
    std::string line;
    for (const std::string& a : args) {
        argv.push_back(a.c_str());
        line += (line.empty() ? "" : " ") + a;
    }
    argv.push_back(nullptr);
    char reason[kErrorLen];
    if (!ChildConsoleNewApart(line.c_str(), argv.data(), helper, reason)) {
        struct stat st;
        const group* owner = stat(args[0].c_str(), &st) == 0 && (st.st_mode & S_IXGRP) && !(st.st_mode & S_IXOTH)
                                 ? getgrgid(st.st_gid)
                                 : nullptr;
        if (owner && strcmp(reason, strerror(EACCES)) == 0) {
            // an installed helper only its group may run
            ErrorSet(err,
                     "the capture helper %s cannot be run: %s (only members of the group %s may run it: "
                     "sudo adduser $USER %s, then log in again)",
                     args[0].c_str(), reason, owner->gr_name, owner->gr_name);
        } else {
            ErrorSet(err, "the capture helper %s cannot be run: %s", args[0].c_str(), reason);
        }
        return 0;
    }
    close(helper->input);  // it reads nothing
    helper->input = 0;
    return 1;
}

// How a helper that said nothing of its end ended.
std::string EndText(int status) {
    char text[96];
    if (WIFSIGNALED(status)) {
        snprintf(text, sizeof text, "lumo_capture was killed (signal %d, %s)", WTERMSIG(status),
                 strsignal(WTERMSIG(status)));
    } else {
        snprintf(text, sizeof text, "lumo_capture ended (exit code %d)", WEXITSTATUS(status));
    }
    return text;
}

// A run of the helper to its end: its standard output, its failure line
// and exit code (-1 when it did not end normally; endText says how).
struct HelperRun {
    std::string out;
    std::string failure;  // "denied: ...", "filter: ...", "error: ..."
    int exitCode = -1;
    std::string endText;
};

int RunHelper(const std::vector<std::string>& args, HelperRun* run, char* err) {
    ChildConsole helper;
    if (!StartHelper(args, &helper, err)) return 0;
    WordReader words;
    int fds[2] = {helper.output, helper.status};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunWaitMs);
    char buffer[4096];
    while (fds[0] >= 0 || fds[1] >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ChildConsoleRelease(&helper);
            ErrorSet(err, "the capture helper did not answer within %d s", kRunWaitMs / 1000);
            return 0;
        }
        pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        if (poll(p, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i] < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[i], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                fds[i] = -1;
            } else if (i == 0) {
                run->out.append(buffer, static_cast<size_t>(n));
            } else {
                words.Feed(buffer, static_cast<size_t>(n), [run](const std::string& line) {
                    if (WordIs(line, "denied: ", nullptr) || WordIs(line, "filter: ", nullptr) ||
                        WordIs(line, "error: ", nullptr)) {
                        run->failure = line;
                    }
                });
            }
        }
    }
    int status = 0;
    if (ChildConsoleEndStatus(&helper, kRunWaitMs, &status)) {
        if (WIFEXITED(status)) run->exitCode = WEXITSTATUS(status);
        run->endText = EndText(status);
    }
    ChildConsoleRelease(&helper);
    return 1;
}

// The text of a helper's failure to open an interface.
std::string OpenFailureText(const char* name, const std::string& failure, const std::string& endText) {
    std::string text;
    char path[kPathMax] = "";
    ProgramFilePath(kCaptureHelperName, path, sizeof path);
    if (WordIs(failure, "denied: ", &text)) {
        if (ProgramInstalled()) {
            return std::string("no right to capture on ") + name + " (" + text +
                   "). The capture helper holds no capabilities (a file system without extended attributes?): "
                   "sudo setcap cap_net_raw,cap_net_admin+eip " +
                   path + ", or run lumo as root";
        }
        return std::string("no right to capture on ") + name + " (" + text +
               "). Grant the capture helper the right once (again after each rebuild): sudo setcap "
               "cap_net_raw,cap_net_admin+eip " +
               path;
    }
    if (WordIs(failure, "filter: ", &text)) return "the capture filter does not compile: " + text;
    if (WordIs(failure, "error: ", &text)) return std::string("cannot capture on ") + name + ": " + text;
    return "the capture helper gave no answer: " + (endText.empty() ? std::string("it did not end") : endText);
}

}  // namespace

// ================================================================ capture record

struct Capture {
    CaptureCallbacks callbacks;  // set while no reader runs
    ChildConsole helper{};       // the running lumo_capture; owner only
    std::thread reader;          // its stream's reader; joinable until the owner joins it
    std::atomic<int> readerEnded{1};
    std::atomic<int> stopRequested{0};
    std::atomic<int> linkType{-1};  // of the open capture, -1 when none
    int snapLength = 0;
    WordReader words;  // the helper's word; the reader's once it runs
    std::mutex handlerLock;
    std::atomic<int> handlerOn{0};  // written under handlerLock
    // The library's counters as the helper last said them (the reader).
    uint64_t seenKernelDrops = 0;
    uint64_t seenIfaceDrops = 0;
    std::atomic<int> statsValid{0};
    std::atomic<uint64_t> statsReceived{0};
    std::atomic<uint64_t> statsDropped{0};
    std::string failure;  // the helper's last failure line (the reader)
    int endSaid = 0;      // it said "end" (the reader)
    // Its "through" words not yet published: the time, and the bytes of the
    // stream that hold every packet captured before it (the reader).
    std::deque<std::pair<int64_t, uint64_t>> saidThrough;
    uint64_t streamRead = 0;  // bytes of the stream read so far (the reader)
    // Every packet captured before this time (microseconds since 1970) has
    // been handed on: the helper's "through", once the stream up to its
    // bytes is read; INT64_MAX while no capture runs.
    std::atomic<int64_t> through{INT64_MAX};
    DumpFile dump;
};

// ================================================================ snapshot length

int CaptureSnapLength(const CaptureBlock* block) {
    return block->enableLimitBytes ? block->limitBytes : kDefaultSnapLength;
}

// ================================================================ discovery

void CaptureSetInterfaceListHook(CaptureInterfaceListFn hook) { ListHook.store(hook, std::memory_order_relaxed); }

namespace {

// One line of the helper's list: NAME TAB LINKTYPE TAB ADDRESS TAB NETMASK
// TAB DESCRIPTION. 0 when it is not one.
int ParseListLine(const std::string& line, InterfaceInfo* info) {
    std::vector<std::string> field;
    size_t start = 0;
    for (size_t tab; field.size() < 4 && (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
        field.push_back(line.substr(start, tab - start));
    }
    if (field.size() != 4 || field[0].empty()) return 0;
    field.push_back(line.substr(start));
    memset(info, 0, sizeof *info);
    TextCopy(info->name, sizeof info->name, field[0].c_str());
    TextCopy(info->description, sizeof info->description, field[4].c_str());
    info->linkType = static_cast<int32_t>(strtol(field[1].c_str(), nullptr, 10));
    in_addr a, m;
    if (inet_pton(AF_INET, field[2].c_str(), &a) == 1 && inet_pton(AF_INET, field[3].c_str(), &m) == 1) {
        info->address = a.s_addr;
        info->netmask = m.s_addr;
    }
    return 1;
}

}  // namespace

int CaptureGetInterfaceList(int max, InterfaceInfo* table, char* err) {
    CaptureInterfaceListFn hook = ListHook.load(std::memory_order_relaxed);
    if (hook) {
        int n = hook(max, table);
        if (n < 0) ErrorSet(err, "The network interfaces cannot be listed: the capture library failed.");
        return n;
    }
    char path[kPathMax], reason[kErrorLen];
    HelperRun run;
    if (!HelperPath(path, sizeof path, reason) || !RunHelper({path, "--list"}, &run, reason)) {
        DEBUG_LOG("err,%s", reason);
        ErrorSet(err, "The network interfaces cannot be listed: %s", reason);
        return -1;
    }
    if (run.exitCode != 0) {
        std::string text;
        if (!WordIs(run.failure, "error: ", &text)) text = run.endText;
        DEBUG_LOG("err,%s --list: %s", path, text.c_str());
        ErrorSet(err, "The network interfaces cannot be listed: %s", text.c_str());
        return -1;
    }
    int count = 0;
    size_t start = 0;
    for (size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1) {
        InterfaceInfo info;
        if (!ParseListLine(run.out.substr(start, end - start), &info)) continue;
        DEBUG_LOG("info,%s,%s", info.name, info.description);
        uint8_t ip[4], mask[4];
        memcpy(ip, &info.address, 4);
        memcpy(mask, &info.netmask, 4);
        const char* linkName = pcap_datalink_val_to_name(info.linkType);
        const char* linkText = pcap_datalink_val_to_description(info.linkType);
        DEBUG_LOG("info,Link=%s(%s),IP=%d.%d.%d.%d,Mask=%d.%d.%d.%d", linkName ? linkName : "",
                  linkText ? linkText : "", ip[0], ip[1], ip[2], ip[3], mask[0], mask[1], mask[2], mask[3]);
        if (count < max) table[count] = info;
        ++count;
    }
    return count;
}

int CaptureTestFilter(const char* name, const char* filter) {
    char path[kPathMax], reason[kErrorLen];
    HelperRun run;
    if (!HelperPath(path, sizeof path, reason) ||
        !RunHelper({path, "--check", "--interface", name ? name : "", "--filter", filter ? filter : ""}, &run,
                   reason)) {
        DEBUG_LOG("err,%s", reason);
        return -1;
    }
    if (run.exitCode == 0) return 1;
    DEBUG_LOG("info,%s", run.failure.empty() ? run.endText.c_str() : run.failure.c_str());
    return run.exitCode == kHelperFilter ? 0 : -1;
}

// ================================================================ capture thread

namespace {

void HandDrops(Capture* capture, uint64_t kernel, uint64_t iface) {
    uint64_t newKernel = kernel > capture->seenKernelDrops ? kernel - capture->seenKernelDrops : 0;
    uint64_t newIface = iface > capture->seenIfaceDrops ? iface - capture->seenIfaceDrops : 0;
    capture->seenKernelDrops = kernel;
    capture->seenIfaceDrops = iface;
    if (newKernel == 0 && newIface == 0) return;
    DEBUG_LOG("info,dropped kernel=%llu interface=%llu", static_cast<unsigned long long>(kernel),
              static_cast<unsigned long long>(iface));
    // What was dropped while the pipeline was being rebuilt belongs to no count.
    if (capture->handlerOn.load(std::memory_order_relaxed) && capture->callbacks.drops) {
        std::lock_guard<std::mutex> hold(capture->handlerLock);
        if (capture->handlerOn.load(std::memory_order_relaxed)) {
            capture->callbacks.drops(capture->callbacks.context, newKernel, newIface);
        }
    }
}

// One line of the helper's word while it captures.
void OnWord(Capture* capture, const std::string& line) {
    HelperWord word;
    switch (HelperWordParse(line, &word)) {
        case HelperWordStats:
            capture->statsReceived.store(word.received, std::memory_order_relaxed);
            capture->statsDropped.store(word.dropped, std::memory_order_relaxed);
            capture->statsValid.store(1, std::memory_order_relaxed);
            HandDrops(capture, word.dropped, word.ifdropped);
            break;
        case HelperWordThrough:
            // A reader far behind keeps the first words and the latest.
            if (capture->saidThrough.size() >= kThroughsHeld) capture->saidThrough.pop_back();
            capture->saidThrough.emplace_back(word.through, word.streamBytes);
            break;
        case HelperWordEnd: capture->endSaid = 1; break;
        case HelperWordError:
            capture->failure = line;
            DEBUG_LOG("err,%s", line.c_str());
            break;
        default: break;
    }
}

void HandPacket(Capture* capture, const PacketRecordHeader* header, const uint8_t* data) {
    // The early test keeps the lock off the path while the switch is off;
    // the test under the lock is the one that counts.
    if (capture->handlerOn.load(std::memory_order_relaxed)) {
        std::lock_guard<std::mutex> hold(capture->handlerLock);
        if (capture->handlerOn.load(std::memory_order_relaxed)) {
            capture->callbacks.packet(capture->callbacks.context, header, data);
        }
    }
    // The dump takes every packet, whatever the switch says.
    DumpFileAppend(&capture->dump, header, data);
}

// Hands every whole record of buffer[0..used) on; returns the bytes taken,
// or -1 when the stream is not the helper's (said in *bad).
long TakeRecords(Capture* capture, const uint8_t* buffer, size_t used, int* headerSeen, std::string* bad) {
    return HelperStreamTake(
        buffer, used, capture->snapLength, headerSeen,
        [](void* c, const PacketRecordHeader* header, const uint8_t* data) {
            HandPacket(static_cast<Capture*>(c), header, data);
        },
        capture, bad);
}

// Reads what the stream holds now, at most about `budget` bytes, and hands
// its whole records on. Returns 0 at its end (or on a read error), 1
// otherwise. The budget keeps the helper's word heard while the stream never
// runs dry (a flood): read to the end, the word waited behind it, so drops
// went untold and the capture's "through" stood still.
int ReadStream(Capture* capture, int fd, uint8_t* buffer, size_t size, size_t* used, int* headerSeen, std::string* bad,
               size_t budget) {
    for (size_t read = 0; read < budget;) {
        ssize_t n = ::read(fd, buffer + *used, size - *used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return 1;
        if (n <= 0) return 0;
        read += static_cast<size_t>(n);
        capture->streamRead += static_cast<uint64_t>(n);
        *used += static_cast<size_t>(n);
        long taken = TakeRecords(capture, buffer, *used, headerSeen, bad);
        if (taken < 0) return 1;
        *used -= static_cast<size_t>(taken);
        memmove(buffer, buffer + taken, *used);
    }
    return 1;
}

// The capture thread: reads the helper's stream and word until both end,
// then says why the capture ended when nobody asked it to.
void ReadLoop(Capture* capture) {
    DEBUG_LOG("info,start");
    const size_t size = static_cast<size_t>(capture->snapLength) * 2 + 2 * sizeof(PacketRecordHeader) + (1 << 20);
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size]);
    std::string bad = buffer ? "" : "out of memory for the capture's buffer";
    size_t used = 0;
    int headerSeen = 0;
    int fds[2] = {capture->helper.output, capture->helper.status};
    char word[1024];
    while (bad.empty() && (fds[0] >= 0 || fds[1] >= 0)) {
        pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            bad = std::string("poll: ") + strerror(errno);
            break;
        }
        if (fds[0] >= 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR)) &&
            !ReadStream(capture, fds[0], buffer.get(), size, &used, &headerSeen, &bad, kReadRound)) {
            fds[0] = -1;
        }
        if (fds[1] >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t n = read(fds[1], word, sizeof word);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                fds[1] = -1;
            } else {
                capture->words.Feed(word, static_cast<size_t>(n),
                                    [capture](const std::string& line) { OnWord(capture, line); });
            }
        }
        // A time holds once the stream is read up to its bytes: every
        // whole record in them has been handed on.
        while (bad.empty() && !capture->saidThrough.empty() &&
               capture->saidThrough.front().second <= capture->streamRead) {
            if (capture->saidThrough.front().first > capture->through.load(std::memory_order_relaxed)) {
                capture->through.store(capture->saidThrough.front().first, std::memory_order_release);
            }
            capture->saidThrough.pop_front();
        }
    }
    if (!bad.empty()) ChildConsoleTerminate(&capture->helper);
    int status = 0;
    const int ended = ChildConsoleEndStatus(&capture->helper, kStopWaitMs, &status);
    capture->linkType.store(-1, std::memory_order_relaxed);
    if (!capture->stopRequested.load(std::memory_order_acquire)) {
        // Nobody asked it to end: the interface went away, the helper was
        // killed, or its stream was not what it should be.
        std::string why = bad;
        if (why.empty()) WordIs(capture->failure, "error: ", &why);
        if (why.empty()) why = ended ? EndText(status) : "lumo_capture stopped answering";
        if (used) why += " (a record was cut short)";
        DEBUG_LOG("err,the capture ended: %s", why.c_str());
        if (capture->callbacks.ended) capture->callbacks.ended(capture->callbacks.context, why.c_str());
    }
    DEBUG_LOG("info,end");
    capture->through.store(INT64_MAX, std::memory_order_release);  // all of it is handed on
    capture->readerEnded.store(1, std::memory_order_release);
}

// Joins an ended (or stopped) reader and lets the helper go. Owner.
void ReleaseHelper(Capture* capture) {
    if (capture->reader.joinable()) capture->reader.join();
    ChildConsoleRelease(&capture->helper);
    capture->linkType.store(-1, std::memory_order_relaxed);
}

// Waits for the helper's first word: 1 once it says the interface is open,
// else 0 with the reason in err (the helper then is released).
int WaitOpen(Capture* capture, const CaptureBlock* block, char* err) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kOpenWaitMs);
    std::string failure;
    int open = 0;
    char word[1024];
    while (!open && failure.empty()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ErrorSet(err, "the capture helper did not open %s within %d s", block->iface.name, kOpenWaitMs / 1000);
            ChildConsoleRelease(&capture->helper);
            return 0;
        }
        pollfd p = {capture->helper.status, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        ssize_t n = read(capture->helper.status, word, sizeof word);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        capture->words.Feed(word, static_cast<size_t>(n), [&](const std::string& line) {
            int linkType, snapLength;
            if (open) {
                OnWord(capture, line);
            } else if (sscanf(line.c_str(), "open %d %d", &linkType, &snapLength) == 2) {
                if (snapLength < 1 || snapLength > kSnapLengthMost) {
                    failure = "error: the capture helper named a snap length of " + std::to_string(snapLength);
                    return;
                }
                capture->linkType.store(linkType, std::memory_order_relaxed);
                capture->snapLength = snapLength;
                open = 1;
            } else if (WordIs(line, "denied: ", nullptr) || WordIs(line, "filter: ", nullptr) ||
                       WordIs(line, "error: ", nullptr)) {
                failure = line;
            }
        });
    }
    if (open) return 1;
    std::string endText;
    int status;
    if (ChildConsoleEndStatus(&capture->helper, kStopWaitMs, &status)) endText = EndText(status);
    std::string text = OpenFailureText(block->iface.name, failure, endText);
    DEBUG_LOG("err,%s", text.c_str());
    ErrorSet(err, "%s", text.c_str());
    ChildConsoleRelease(&capture->helper);
    return 0;
}

}  // namespace

Capture* CaptureNew() { return new (std::nothrow) Capture; }

void CaptureFree(Capture* capture) {
    if (!capture) return;
    CapturePacketHandlerControl(capture, 0);
    CaptureStopThread(capture);
    DumpFileStop(&capture->dump);
    delete capture;
}

int CaptureStartThread(Capture* capture, const CaptureBlock* block, const CaptureCallbacks* callbacks, char* err) {
    if (capture->helper.process) {
        if (!capture->readerEnded.load(std::memory_order_acquire)) {
            DEBUG_LOG("err,a capture runs already");
            ErrorSet(err, "the capture cannot be started: one runs already");
            return 0;
        }
        ReleaseHelper(capture);  // it ended by itself
    }
    char path[kPathMax];
    if (!HelperPath(path, sizeof path, err)) return 0;
    CaptureBlock b = *block;
    // The library and the log read these as C strings.
    b.iface.name[sizeof b.iface.name - 1] = '\0';
    b.captureFilter[sizeof b.captureFilter - 1] = '\0';
    std::vector<std::string> args = {path,
                                     "--interface",
                                     b.iface.name,
                                     "--snaplen",
                                     std::to_string(CaptureSnapLength(&b)),
                                     "--timeout",
                                     std::to_string(b.timeout < 0 ? 0 : b.timeout)};
    if (b.promiscuousMode) args.push_back("--promiscuous");
    if (b.captureFilter[0]) {
        char netmask[INET_ADDRSTRLEN] = "0.0.0.0";
        in_addr m{b.iface.netmask};
        inet_ntop(AF_INET, &m, netmask, sizeof netmask);
        args.insert(args.end(), {"--filter", b.captureFilter, "--netmask", netmask});
    }
    capture->callbacks = *callbacks;
    capture->stopRequested.store(0, std::memory_order_relaxed);
    capture->statsValid.store(0, std::memory_order_relaxed);
    capture->seenKernelDrops = capture->seenIfaceDrops = 0;
    capture->failure.clear();
    capture->endSaid = 0;
    capture->words = WordReader();
    if (!StartHelper(args, &capture->helper, err)) {
        DEBUG_LOG("err,%s", err ? err : "");
        return 0;
    }
    // Room for bursts while the judging catches up (the system's limit
    // may keep it smaller; the default then stays).
    if (fcntl(capture->helper.output, F_SETPIPE_SZ, kStreamPipeSize) < 0)
        DEBUG_LOG("info,F_SETPIPE_SZ: errno=%d", errno);
    if (!WaitOpen(capture, &b, err)) return 0;
    capture->readerEnded.store(0, std::memory_order_relaxed);
    capture->saidThrough.clear();
    capture->streamRead = 0;
    capture->through.store(INT64_MIN, std::memory_order_release);
    // The reader takes turns between the stream and the word: reads that
    // stop at an empty pipe.
    fcntl(capture->helper.output, F_SETFL, fcntl(capture->helper.output, F_GETFL) | O_NONBLOCK);
    try {
        capture->reader = std::thread(ReadLoop, capture);
    } catch (const std::system_error& e) {
        DEBUG_LOG("err,std::thread: errno=%d", e.code().value());
        ErrorSet(err, "the capture thread cannot be started: %s", strerror(e.code().value()));
        capture->readerEnded.store(1, std::memory_order_relaxed);
        ReleaseHelper(capture);
        return 0;
    }
    DEBUG_LOG("info,%s pid=%d", b.iface.name, static_cast<int>(capture->helper.process));
    return 1;
}

int CaptureStopThread(Capture* capture) {
    if (!capture->helper.process) return 1;
    int ended = 1;
    if (capture->reader.joinable()) {
        // Asked to end, the helper hands over what it holds, says its last
        // counters and closes its stream; the reader takes all of it.
        capture->stopRequested.store(1, std::memory_order_release);
        kill(capture->helper.process, SIGTERM);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopWaitMs);
        while (!capture->readerEnded.load(std::memory_order_acquire)) {
            if (std::chrono::steady_clock::now() >= deadline) {
                DEBUG_LOG("err,the capture helper did not end within %d ms; killed", kStopWaitMs);
                ChildConsoleTerminate(&capture->helper);
                ended = 0;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ReleaseHelper(capture);
    DEBUG_LOG("info");
    return ended;
}

void CapturePacketHandlerControl(Capture* capture, int on) {
    {
        // Taking the lock waits for a handler call in progress; a call that
        // starts later sees the new value.
        std::lock_guard<std::mutex> hold(capture->handlerLock);
        capture->handlerOn.store(on ? 1 : 0, std::memory_order_relaxed);
    }
    DEBUG_LOG("info,%s", on ? "on" : "off");
}

int CaptureLinkType(const Capture* capture) { return capture->linkType.load(std::memory_order_relaxed); }

int CaptureLastStats(const Capture* capture, uint64_t* received, uint64_t* dropped) {
    if (!capture->statsValid.load(std::memory_order_relaxed) || !capture->readerEnded.load(std::memory_order_acquire))
        return 0;
    if (received) *received = capture->statsReceived.load(std::memory_order_relaxed);
    if (dropped) *dropped = capture->statsDropped.load(std::memory_order_relaxed);
    return 1;
}

int CaptureProcessId(const Capture* capture) { return static_cast<int>(capture->helper.process); }

int64_t CaptureHandedThrough(const Capture* capture) { return capture->through.load(std::memory_order_acquire); }

// ================================================================ dump

int CaptureFileStart(Capture* capture, const char* path, const CaptureBlock* block, char* err) {
    ErrorClear(err);
    int linkType = CaptureLinkType(capture);
    if (linkType == -1) {
        ErrorSet(err, "do not capture yet.");
        DEBUG_LOG("err,no capture is running");
        return 0;
    }
    return DumpFileStart(&capture->dump, path, CaptureSnapLength(block), linkType, err);
}

void CaptureFileStop(Capture* capture) { DumpFileStop(&capture->dump); }

int CaptureFileFailed(const Capture* capture, char* err) { return DumpFileFailed(&capture->dump, err); }

uint64_t CaptureFileRecords(const Capture* capture) { return DumpFileRecords(&capture->dump); }
