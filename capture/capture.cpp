// SPDX-License-Identifier: GPL-2.0-or-later
// capture.cpp - the source module "capture".
//
//   discovery        CaptureGetInterfaceList, CaptureProbe, CaptureTestFilter
//   capture thread   the handler, the thread, CaptureStartThread,
//                    CaptureStopThread, CapturePacketHandlerControl
//   dump             CaptureFileStart and the rest, over capture/dumpfile
//
// Guards of a Capture, besides the dump's own:
//   handlerLock  held by the handler while it hands a packet to the
//                callbacks; the switch takes it to change handlerOn, so
//                switching off waits for a call in progress.
//   handleLock   the handle is published after the open and withdrawn
//                before the close under this lock, and the stop issues its
//                break-loop request under it: a break never meets a handle
//                that is being closed.
#include "capture/capture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <sys/socket.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "capture/dumpfile.h"
#include "platform/debuglog.h"
#include "platform/platform.h"
#include "platform/text.h"

// The record header travels in the machine's order, which the pcap format
// and the judges' record stream read as little-endian here.
static_assert(std::endian::native == std::endian::little, "records are written in host order");

namespace {

constexpr int kDefaultSnapLength = 0xFFFF;
constexpr int kProbeTimeoutMs = 1;
constexpr int kStopWaitMs = 3000;

// One capture thread; its owner alone creates, joins and frees it.
struct CaptureThreadContext {
    struct Capture* capture;
    std::thread thread;
    std::atomic<int> ended{0};  // the thread's last act; release
    CaptureBlock block;         // the thread's own copy of the settings
    // The capture's drop counters as last read (this thread).
    uint64_t seenKernelDrops = 0;
    uint64_t seenIfaceDrops = 0;
    int64_t statsReadAt = 0;  // PerfCounter of the last read
};

// Tests replace the interface list; the one value of the module that is
// the process's, since the library's list is too.
std::atomic<CaptureInterfaceListFn> ListHook{nullptr};

const char* OrEmpty(const char* text) { return text ? text : ""; }

}  // namespace

struct Capture {
    CaptureCallbacks callbacks;                 // set while no thread runs
    CaptureThreadContext* running = nullptr;    // owner only
    CaptureThreadContext* lingering = nullptr;  // its stop timed out; owner only
    std::mutex handleLock;
    pcap_t* handle = nullptr;       // under handleLock
    int stopRequested = 0;          // under handleLock
    std::atomic<int> linkType{-1};  // data-link value while handle is set
    std::mutex handlerLock;
    std::atomic<int> handlerOn{0};  // written under handlerLock
    std::atomic<int> statsValid{0};
    std::atomic<uint64_t> statsReceived{0};
    std::atomic<uint64_t> statsDropped{0};
    DumpFile dump;
};

// ================================================================ snapshot length

int CaptureSnapLength(const CaptureBlock* block) {
    return block->enableLimitBytes ? block->limitBytes : kDefaultSnapLength;
}

// ================================================================ discovery

void CaptureSetInterfaceListHook(CaptureInterfaceListFn hook) { ListHook.store(hook, std::memory_order_relaxed); }

// Linux lists a link-layer (AF_PACKET) entry first for most devices; the
// first entry that names a network address is the one that counts.
static const pcap_addr_t* FirstNetworkAddress(const pcap_addr_t* entry) {
    for (; entry; entry = entry->next) {
        if (entry->addr && entry->addr->sa_family == AF_PACKET) continue;
        return entry;
    }
    return nullptr;
}

static int32_t ProbeLinkType(const char* name) {
    char errbuf[PCAP_ERRBUF_SIZE] = "";
    pcap_t* probe = pcap_open_live(name, kDefaultSnapLength, 0, kProbeTimeoutMs, errbuf);
    if (!probe) {
        DEBUG_LOG("err,pcap_open_live(%s): %s", name, errbuf);
        return 0;
    }
    int32_t linkType = pcap_datalink(probe);
    pcap_close(probe);
    return linkType;
}

int CaptureGetInterfaceList(int max, InterfaceInfo* table, char* err) {
    CaptureInterfaceListFn hook = ListHook.load(std::memory_order_relaxed);
    if (hook) {
        int n = hook(max, table);
        if (n < 0) ErrorSet(err, "The network interfaces cannot be listed: the capture library failed.");
        return n;
    }

    char errbuf[PCAP_ERRBUF_SIZE] = "";
    pcap_if_t* devices = nullptr;
    if (pcap_findalldevs(&devices, errbuf) == -1) {
        DEBUG_LOG("err,pcap_findalldevs: %s", errbuf);
        ErrorSet(err, "The network interfaces cannot be listed: %s", errbuf);
        return -1;
    }
    if (!devices) return 0;

    int count = 0;
    for (const pcap_if_t* device = devices; device; device = device->next, ++count) {
        DEBUG_LOG("info,%s,%s", device->name, OrEmpty(device->description));
        if (count >= max) continue;

        InterfaceInfo* info = &table[count];
        memset(info, 0, sizeof *info);
        info->linkType = ProbeLinkType(device->name);
        TextCopy(info->name, sizeof info->name, device->name);
        TextCopy(info->description, sizeof info->description, OrEmpty(device->description));

        const pcap_addr_t* entry = FirstNetworkAddress(device->addresses);
        if (entry && entry->addr && entry->netmask && entry->addr->sa_family == AF_INET &&
            entry->netmask->sa_family == AF_INET) {
            info->address = reinterpret_cast<const sockaddr_in*>(entry->addr)->sin_addr.s_addr;
            info->netmask = reinterpret_cast<const sockaddr_in*>(entry->netmask)->sin_addr.s_addr;
        }

        uint8_t ip[4], mask[4];
        memcpy(ip, &info->address, 4);
        memcpy(mask, &info->netmask, 4);
        DEBUG_LOG("info,Link=%s(%s),IP=%d.%d.%d.%d,Mask=%d.%d.%d.%d",
                  OrEmpty(pcap_datalink_val_to_name(info->linkType)),
                  OrEmpty(pcap_datalink_val_to_description(info->linkType)), ip[0], ip[1], ip[2], ip[3], mask[0],
                  mask[1], mask[2], mask[3]);
    }
    pcap_freealldevs(devices);
    return count;
}

int CaptureProbe(const char* name, int* denied, char* err) {
    *denied = 0;
    char errbuf[PCAP_ERRBUF_SIZE] = "";
    pcap_t* handle = pcap_create(name, errbuf);
    if (!handle) {
        ErrorSet(err, "%s", errbuf);
        return 0;
    }
    int status = pcap_activate(handle);
    if (status < 0) {
        *denied = status == PCAP_ERROR_PERM_DENIED;
        ErrorSet(err, "%s", pcap_geterr(handle)[0] ? pcap_geterr(handle) : pcap_statustostr(status));
        pcap_close(handle);
        return 0;
    }
    pcap_close(handle);
    return 1;
}

int CaptureTestFilter(const char* name, const char* filter) {
    char errbuf[PCAP_ERRBUF_SIZE] = "";
    pcap_t* probe = pcap_open_live(OrEmpty(name), kDefaultSnapLength, 0, kProbeTimeoutMs, errbuf);
    if (!probe) {
        DEBUG_LOG("err,pcap_open_live(%s): %s", OrEmpty(name), errbuf);
        return -1;
    }
    bpf_program program;
    if (pcap_compile(probe, &program, OrEmpty(filter), 1, 0) == -1) {
        DEBUG_LOG("info,pcap_compile(%s) refused it", OrEmpty(filter));
        pcap_close(probe);
        return 0;
    }
    pcap_freecode(&program);
    pcap_close(probe);
    return 1;
}

// ================================================================ capture thread

// The capture loop's callback, once per packet on the capture thread.
static void CapturePacketHandler(u_char* user, const struct pcap_pkthdr* pcap, const u_char* bytes) {
    Capture* capture = reinterpret_cast<CaptureThreadContext*>(user)->capture;
    PacketRecordHeader header;
    CaptureRecordFromPcap(pcap, &header);

    // The early test keeps the lock off the path while the switch is off;
    // the test under the lock is the one that counts.
    if (capture->handlerOn.load(std::memory_order_relaxed)) {
        std::lock_guard<std::mutex> hold(capture->handlerLock);
        if (capture->handlerOn.load(std::memory_order_relaxed)) {
            capture->callbacks.packet(capture->callbacks.context, &header, bytes);
        }
    }
    // The dump takes every packet, whatever the switch says.
    DumpFileAppend(&capture->dump, &header, bytes);
}

// Once a second: what the library counts as dropped since the capture
// opened, the kernel's buffer and the interface apart. What is new goes to
// the callbacks while packets flow (what was dropped while the pipeline was
// being rebuilt belongs to no count), and is logged.
static void ReadDrops(CaptureThreadContext* context, pcap_t* handle, int force) {
    Capture* capture = context->capture;
    int64_t now = PerfCounter();
    if (!force && now - context->statsReadAt < PerfFrequency()) return;
    context->statsReadAt = now;
    pcap_stat stats;
    if (pcap_stats(handle, &stats) != 0) return;
    uint64_t kernel = stats.ps_drop, iface = stats.ps_ifdrop;
    uint64_t newKernel = kernel > context->seenKernelDrops ? kernel - context->seenKernelDrops : 0;
    uint64_t newIface = iface > context->seenIfaceDrops ? iface - context->seenIfaceDrops : 0;
    context->seenKernelDrops = kernel;
    context->seenIfaceDrops = iface;
    capture->statsReceived.store(stats.ps_recv, std::memory_order_relaxed);
    capture->statsDropped.store(stats.ps_drop, std::memory_order_relaxed);
    if (newKernel == 0 && newIface == 0) return;
    DEBUG_LOG("info,dropped kernel=%llu interface=%llu", static_cast<unsigned long long>(kernel),
              static_cast<unsigned long long>(iface));
    if (capture->handlerOn.load(std::memory_order_relaxed) && capture->callbacks.drops) {
        std::lock_guard<std::mutex> hold(capture->handlerLock);
        if (capture->handlerOn.load(std::memory_order_relaxed)) {
            capture->callbacks.drops(capture->callbacks.context, newKernel, newIface);
        }
    }
}

static void CaptureThread(CaptureThreadContext* context) {
    DEBUG_LOG("info,start");
    Capture* capture = context->capture;
    const CaptureBlock* block = &context->block;
    int snapLength = CaptureSnapLength(block);

    char errbuf[PCAP_ERRBUF_SIZE] = "";
    pcap_t* handle = pcap_open_live(block->iface.name, snapLength, block->promiscuousMode, block->timeout, errbuf);
    if (!handle) {
        DEBUG_LOG("err,pcap_open_live(%s,%d,%d,%d): %s", block->iface.name, snapLength, block->promiscuousMode,
                  block->timeout, errbuf);
        context->ended.store(1, std::memory_order_release);
        return;
    }

    if (block->captureFilter[0]) {
        bpf_program program;
        if (pcap_compile(handle, &program, block->captureFilter, 1, block->iface.netmask) == -1) {
            DEBUG_LOG("err,pcap_compile(%s): %s", block->captureFilter, pcap_geterr(handle));
        } else {
            if (pcap_setfilter(handle, &program) == -1) DEBUG_LOG("err,pcap_setfilter: %s", pcap_geterr(handle));
            pcap_freecode(&program);
        }
    }

    int run;
    {
        std::lock_guard<std::mutex> hold(capture->handleLock);
        run = !capture->stopRequested;
        if (run) {
            capture->handle = handle;
            capture->linkType.store(pcap_datalink(handle), std::memory_order_relaxed);
        }
    }

    if (run) {
        // The library (1.10 on Linux) wakes a waiting read when the loop is
        // broken, so a stop on an idle interface, even with read time-out 0,
        // returns at once rather than after the next packet.
        // Dispatched block by block (each returns by the read time-out when
        // the interface is idle), so the drop counters are read once a
        // second whether packets come or not.
        context->statsReadAt = PerfCounter();
        for (;;) {
            int got = pcap_dispatch(handle, -1, CapturePacketHandler, reinterpret_cast<u_char*>(context));
            if (got == PCAP_ERROR_BREAK) break;
            if (got == PCAP_ERROR) {
                DEBUG_LOG("err,pcap_dispatch: %s", pcap_geterr(handle));
                break;
            }
            ReadDrops(context, handle, 0);
        }
        ReadDrops(context, handle, 1);
        {
            std::lock_guard<std::mutex> hold(capture->handleLock);
            capture->handle = nullptr;
            capture->linkType.store(-1, std::memory_order_relaxed);
        }
        pcap_stat stats;
        if (pcap_stats(handle, &stats) == 0) capture->statsValid.store(1, std::memory_order_relaxed);
    }
    // Withdrawn above: no break-loop request can reach the handle now.
    pcap_close(handle);
    DEBUG_LOG("info,end");
    context->ended.store(1, std::memory_order_release);
}

// Joins and frees a thread that has ended (or waits for it). Owner.
static void ReapThread(CaptureThreadContext* context) {
    if (context->thread.joinable()) context->thread.join();
    delete context;
}

Capture* CaptureNew() { return new (std::nothrow) Capture; }

void CaptureFree(Capture* capture) {
    if (!capture) return;
    CapturePacketHandlerControl(capture, 0);
    CaptureStopThread(capture);
    // A thread whose stop timed out still uses the record: it is waited for.
    if (capture->lingering) ReapThread(capture->lingering);
    DumpFileStop(&capture->dump);
    delete capture;
}

int CaptureStartThread(Capture* capture, const CaptureBlock* block, const CaptureCallbacks* callbacks, char* err) {
    if (capture->lingering) {
        if (!capture->lingering->ended.load(std::memory_order_acquire)) {
            DEBUG_LOG("err,an earlier capture thread is still running");
            ErrorSet(err, "the capture cannot be started: the previous one has not ended yet");
            return 0;
        }
        ReapThread(capture->lingering);
        capture->lingering = nullptr;
    }
    if (capture->running) {
        if (!capture->running->ended.load(std::memory_order_acquire)) {
            DEBUG_LOG("err,a capture thread runs already");
            ErrorSet(err, "the capture cannot be started: one runs already");
            return 0;
        }
        ReapThread(capture->running);
        capture->running = nullptr;
    }

    CaptureThreadContext* context = new (std::nothrow) CaptureThreadContext;
    if (!context) {
        DEBUG_LOG("err,out of memory");
        ErrorSet(err, "the capture cannot be started: out of memory");
        return 0;
    }
    context->capture = capture;
    context->block = *block;
    // The library and the log read these as C strings.
    context->block.iface.name[sizeof context->block.iface.name - 1] = '\0';
    context->block.captureFilter[sizeof context->block.captureFilter - 1] = '\0';
    capture->callbacks = *callbacks;
    {
        std::lock_guard<std::mutex> hold(capture->handleLock);
        capture->stopRequested = 0;
    }
    capture->statsValid.store(0, std::memory_order_relaxed);
    try {
        context->thread = std::thread(CaptureThread, context);
    } catch (const std::system_error& e) {
        DEBUG_LOG("err,std::thread: errno=%d", e.code().value());
        ErrorSet(err, "the capture thread cannot be started: %s", strerror(e.code().value()));
        delete context;
        return 0;
    }
    capture->running = context;
    DEBUG_LOG("info");
    return 1;
}

int CaptureStopThread(Capture* capture) {
    CaptureThreadContext* context = capture->running;
    if (context) {
        {
            // A thread still opening its interface sees the request and does
            // not start its loop; a running loop is broken under the lock
            // that its withdrawal takes, so the handle is not being closed.
            std::lock_guard<std::mutex> hold(capture->handleLock);
            capture->stopRequested = 1;
            if (capture->handle) pcap_breakloop(capture->handle);
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopWaitMs);
        while (!context->ended.load(std::memory_order_acquire)) {
            if (std::chrono::steady_clock::now() >= deadline) {
                DEBUG_LOG("err,the capture thread did not end within %d ms", kStopWaitMs);
                // Kept so that a later start (or the free) can reap it once it has ended.
                capture->lingering = context;
                capture->running = nullptr;
                return 0;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        context->thread.join();
        delete context;
        capture->running = nullptr;
    }
    DEBUG_LOG("info");
    return 1;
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
    if (!capture->statsValid.load(std::memory_order_relaxed)) return 0;
    if (received) *received = capture->statsReceived.load(std::memory_order_relaxed);
    if (dropped) *dropped = capture->statsDropped.load(std::memory_order_relaxed);
    return 1;
}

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
