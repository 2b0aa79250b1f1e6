// SPDX-License-Identifier: GPL-2.0-or-later
// lumo_capture - the capture helper: the one program of lumo that holds
// capture rights (cap_net_raw, cap_net_admin, or root). It opens an
// interface with libpcap, gives up every right, and only then reads a
// capture filter or a packet. It parses nothing else: no settings file, no
// plugins, no dissection.
//
//   lumo_capture --interface NAME [--filter TEXT] [--snaplen N]
//                [--promiscuous] [--timeout MS] [--buffer KIB] [--netmask A.B.C.D]
//       captures on NAME until SIGTERM, SIGINT or until its output is closed
//   lumo_capture --check --interface NAME [--filter TEXT] [--netmask A.B.C.D]
//       opens NAME as a capture does and compiles TEXT for it
//   lumo_capture --list
//       lists the interfaces, each link type found by opening it
//
// Capture: standard output is a pcap stream, as a pcap file holds it (the
// 24-byte file header in the machine's order, magic 0xa1b2c3d4, version
// 2.4, the snap length and link type; then per packet the 16-byte record
// header: seconds, microseconds, captured length, wire length; then the
// captured bytes). It is written in blocks, after each batch the library
// hands over.
//
// Standard error carries the helper's word, one line each:
//   lumo_capture: open LINKTYPE SNAPLEN   the interface is open, every right
//                                         given up and the filter set; the
//                                         stream follows
//   lumo_capture: stats RECEIVED DROPPED IFDROPPED
//                                         the library's counters since the
//                                         filter was set (since the open
//                                         without one), once a second and
//                                         at the end
//   lumo_capture: through MICROSECONDS BYTES
//                                         every packet captured before that
//                                         time (since 1970) is in the
//                                         stream's first BYTES bytes, all
//                                         written before this line; every
//                                         100 ms or so while the capture runs
//   lumo_capture: end                     ended on request (exit 0)
//   lumo_capture: denied: TEXT            no right to open it (exit 3)
//   lumo_capture: filter: TEXT            the filter does not compile (exit 4)
//   lumo_capture: error: TEXT             anything else: the interface is
//                                         missing or went away, ... (exit 1)
// Check: "ok" on standard output and exit 0, or one of the last three lines.
// List: one line per interface on standard output,
//   NAME TAB LINKTYPE TAB ADDRESS TAB NETMASK TAB DESCRIPTION
// with the IPv4 address and netmask of the first entry that is not
// link-layer (0.0.0.0 when none) and the link type 0 when the open failed;
// then exit 0, or "error: TEXT" and exit 1. Usage errors exit 2.
//
// Giving up rights: the ambient, inheritable, permitted and effective sets
// are emptied, a set-uid install takes the real user's ids, and
// no_new_privs is set; the helper checks the result and ends with an error
// when any right is left. Under root the ids stay root's, without a right.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <getopt.h>
#include <linux/capability.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr int kExitError = 1;
constexpr int kExitUsage = 2;
constexpr int kExitDenied = 3;
constexpr int kExitFilter = 4;
constexpr size_t kOutputSize = 256 * 1024;  // one write's worth of packets

volatile sig_atomic_t Stopping = 0;

void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* format, ...) {
    char line[PCAP_ERRBUF_SIZE + 64];
    int n = snprintf(line, sizeof line, "lumo_capture: ");
    va_list args;
    va_start(args, format);
    int m = vsnprintf(line + n, sizeof line - static_cast<size_t>(n) - 1, format, args);
    va_end(args);
    if (m < 0) m = 0;
    size_t length = static_cast<size_t>(n) + static_cast<size_t>(m);
    if (length > sizeof line - 2) length = sizeof line - 2;
    for (size_t i = static_cast<size_t>(n); i < length; ++i) {
        if (line[i] == '\n' || line[i] == '\r') line[i] = ' ';
    }
    line[length++] = '\n';
    // The requester gone is the end of the capture; nothing to say then.
    ssize_t ignored = write(2, line, length);
    (void)ignored;
}

int64_t NowMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void OnStop(int) {
    Stopping = 1;  // the wait for packets returns with EINTR, or within 100 ms
}

// Empties every capability set, keeps a set-uid install from keeping root,
// and forbids gaining rights by exec. 1 when nothing is left.
int GiveUpRights() {
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (uid != 0 && (geteuid() == 0 || getegid() != gid)) {
        if (setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) return 0;
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capset, &header, data) != 0) return 0;
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return 0;
    __user_cap_data_struct now[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, now) != 0) return 0;
    for (const __user_cap_data_struct& d : now) {
        if (d.effective || d.permitted || d.inheritable) return 0;
    }
    return prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, CAP_NET_RAW, 0, 0) == 0 &&
           prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, CAP_NET_ADMIN, 0, 0) == 0;
}

struct Options {
    const char* name = nullptr;
    const char* filter = "";
    int snapLength = 65535;
    int promiscuous = 0;
    int timeoutMs = 10;
    int bufferKiB = 0;  // 0: the library's default
    bpf_u_int32 netmask = PCAP_NETMASK_UNKNOWN;
    int check = 0;
    int list = 0;
};

int Usage(const char* why) {
    fprintf(stderr,
            "lumo_capture: %s\n"
            "usage: lumo_capture --interface NAME [--filter TEXT] [--snaplen N] [--promiscuous]\n"
            "                    [--timeout MS] [--buffer KIB] [--netmask A.B.C.D]\n"
            "       lumo_capture --check --interface NAME [--filter TEXT] [--netmask A.B.C.D]\n"
            "       lumo_capture --list\n",
            why);
    return kExitUsage;
}

int ParseNumber(const char* text, int low, int high, int* out) {
    char* end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (errno || end == text || *end || v < low || v > high) return 0;
    *out = static_cast<int>(v);
    return 1;
}

// 0 on success, else the exit code of a usage error (said).
int ParseOptions(int argc, char** argv, Options* o) {
    static const option kLong[] = {
        {"interface", required_argument, nullptr, 'i'},
        {"filter", required_argument, nullptr, 'f'},
        {"snaplen", required_argument, nullptr, 's'},
        {"promiscuous", no_argument, nullptr, 'p'},
        {"timeout", required_argument, nullptr, 't'},
        {"buffer", required_argument, nullptr, 'B'},
        {"netmask", required_argument, nullptr, 'm'},
        {"check", no_argument, nullptr, 'c'},
        {"list", no_argument, nullptr, 'D'},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, "i:f:s:pt:B:m:cD", kLong, nullptr)) != -1;) {
        switch (c) {
            case 'i': o->name = optarg; break;
            case 'f': o->filter = optarg; break;
            case 's':
                if (!ParseNumber(optarg, 1, 262144, &o->snapLength)) return Usage("--snaplen takes 1 to 262144");
                break;
            case 'p': o->promiscuous = 1; break;
            case 't':
                if (!ParseNumber(optarg, 0, 60000, &o->timeoutMs)) return Usage("--timeout takes 0 to 60000 ms");
                break;
            case 'B':
                if (!ParseNumber(optarg, 1, 1048576, &o->bufferKiB)) return Usage("--buffer takes 1 to 1048576 KiB");
                break;
            case 'm': {
                in_addr a;
                if (inet_pton(AF_INET, optarg, &a) != 1) return Usage("--netmask takes an IPv4 address");
                o->netmask = a.s_addr;
                break;
            }
            case 'c': o->check = 1; break;
            case 'D': o->list = 1; break;
            default: return Usage("unknown option or missing value");
        }
    }
    if (optind != argc) return Usage("unexpected argument");
    if (!o->list && (!o->name || !o->name[0])) return Usage("no --interface");
    return 0;
}

// ---------------------------------------------------------------- list

const char* AddressText(const sockaddr* a, char* out, size_t size) {
    snprintf(out, size, "0.0.0.0");
    if (a && a->sa_family == AF_INET) inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, out, size);
    return out;
}

// The line's fields hold no TAB or line end.
void Plain(const char* in, char* out, size_t size) {
    size_t n = 0;
    for (; in && *in && n + 1 < size; ++in) out[n++] = (*in == '\t' || *in == '\n' || *in == '\r') ? ' ' : *in;
    out[n] = '\0';
}

int List() {
    char errbuf[PCAP_ERRBUF_SIZE] = "";
    pcap_if_t* devices = nullptr;
    if (pcap_findalldevs(&devices, errbuf) == -1) {
        Say("error: %s", errbuf);
        return kExitError;
    }
    for (const pcap_if_t* d = devices; d; d = d->next) {
        int linkType = 0;
        pcap_t* probe = pcap_open_live(d->name, 65535, 0, 1, errbuf);
        if (probe) {
            linkType = pcap_datalink(probe);
            pcap_close(probe);
        }
        // Linux lists a link-layer (AF_PACKET) entry first for most devices;
        // the first entry that names a network address is the one that counts.
        const pcap_addr_t* entry = d->addresses;
        while (entry && entry->addr && entry->addr->sa_family == AF_PACKET) entry = entry->next;
        char address[INET_ADDRSTRLEN], netmask[INET_ADDRSTRLEN], name[256], description[256];
        const bool v4 = entry && entry->addr && entry->netmask && entry->addr->sa_family == AF_INET &&
                        entry->netmask->sa_family == AF_INET;
        Plain(d->name, name, sizeof name);
        Plain(d->description, description, sizeof description);
        printf("%s\t%d\t%s\t%s\t%s\n", name, linkType, AddressText(v4 ? entry->addr : nullptr, address, sizeof address),
               AddressText(v4 ? entry->netmask : nullptr, netmask, sizeof netmask), description);
    }
    pcap_freealldevs(devices);
    return fflush(stdout) == 0 ? 0 : kExitError;
}

// ---------------------------------------------------------------- open

// 1 when the interface is a loopback one.
int IsLoopback(const char* name) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    ifreq request{};
    snprintf(request.ifr_name, sizeof request.ifr_name, "%s", name);
    const int loopback = ioctl(fd, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_LOOPBACK);
    close(fd);
    return loopback;
}

// Opens and activates the interface; on failure says why and returns null
// with *code the exit code.
pcap_t* Open(const Options& o, int* code) {
    char errbuf[PCAP_ERRBUF_SIZE] = "";
    pcap_t* handle = pcap_create(o.name, errbuf);
    if (!handle) {
        Say("error: %s", errbuf);
        *code = kExitError;
        return nullptr;
    }
    pcap_set_snaplen(handle, o.snapLength);
    pcap_set_promisc(handle, o.promiscuous);
    pcap_set_timeout(handle, o.timeoutMs);
    if (o.bufferKiB) pcap_set_buffer_size(handle, o.bufferKiB * 1024);
    int status = pcap_activate(handle);
    if (status < 0) {
        const char* text = pcap_geterr(handle)[0] ? pcap_geterr(handle) : pcap_statustostr(status);
        if (status == PCAP_ERROR_PERM_DENIED) {
            Say("denied: %s", text);
            *code = kExitDenied;
        } else if (status == PCAP_ERROR_NO_SUCH_DEVICE) {
            Say("error: no interface %s (%s)", o.name, text);
            *code = kExitError;
        } else {
            Say("error: %s", text);
            *code = kExitError;
        }
        pcap_close(handle);
        return nullptr;
    }
    // On the loopback interface the kernel hands every packet over twice,
    // sent and received, and counts drops of both copies, so its drop count
    // read about twice the packets missed (the library drops the sent copy
    // itself). Asked for the received copy alone, the kernel copies and
    // counts each packet once; what lumo shows is the same.
    if (IsLoopback(o.name)) {
        const int one = 1;
        if (setsockopt(pcap_fileno(handle), SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one) != 0) {
            Say("note: the sent copies on %s stay counted: %s", o.name, strerror(errno));
        }
    }
    return handle;
}

// The library's counters when the capture filter took hold: the kernel
// counted every packet of the interface until then, whatever the filter.
pcap_stat Counted0{};

// Compiles the filter (after the rights are gone: it is the user's text)
// and sets it when set is 1. 0 when it does not compile (said).
//
// Until a filter is set the kernel takes and counts every packet of the
// interface; on a busy interface the counters then start with packets the
// filter refuses (a capture of 2000 packets read 2006 received). So a
// filter that takes nothing goes first, the counters are read under it (the
// kernel counts no packet a filter refuses), and lumo is told the counters
// since then. What the ring took before is filtered by the library as it
// reads it.
int SetFilter(pcap_t* handle, const Options& o, int set) {
    bpf_program program;
    if (pcap_compile(handle, &program, o.filter, 1, o.netmask) == -1) {
        Say("filter: %s", pcap_geterr(handle));
        return 0;
    }
    int ok = 1;
    if (set) {
        bpf_insn takeNothing = {BPF_RET | BPF_K, 0, 0, 0};
        bpf_program none = {1, &takeNothing};
        ok = pcap_setfilter(handle, &none) == 0 && pcap_stats(handle, &Counted0) == 0 &&
             pcap_setfilter(handle, &program) == 0;
    }
    if (!ok) Say("error: %s", pcap_geterr(handle));
    pcap_freecode(&program);
    return ok;
}

// ---------------------------------------------------------------- capture

struct Output {
    uint8_t* buffer;
    size_t used;
    uint64_t written;  // bytes of the stream written so far
    int closed;        // the requester has gone
};

void Flush(Output* out) {
    size_t done = 0;
    while (done < out->used && !out->closed) {
        ssize_t n = write(1, out->buffer + done, out->used - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            out->closed = 1;
            break;
        }
        done += static_cast<size_t>(n);
        out->written += static_cast<uint64_t>(n);
    }
    out->used = 0;
}

void Append(Output* out, const void* bytes, size_t length) {
    if (out->used + length > kOutputSize) Flush(out);
    memcpy(out->buffer + out->used, bytes, length);
    out->used += length;
}

void OnPacket(u_char* user, const pcap_pkthdr* h, const u_char* bytes) {
    Output* out = reinterpret_cast<Output*>(user);
    const uint32_t record[4] = {static_cast<uint32_t>(h->ts.tv_sec), static_cast<uint32_t>(h->ts.tv_usec), h->caplen,
                                h->len};
    Append(out, record, sizeof record);
    Append(out, bytes, h->caplen);
}

// The counters since the filter took hold. 0 when they cannot be read.
int CountedSince(pcap_t* handle, pcap_stat* s) {
    if (pcap_stats(handle, s) != 0) return 0;
    s->ps_recv -= Counted0.ps_recv;  // unsigned: a wrapped counter still subtracts
    s->ps_drop -= Counted0.ps_drop;
    s->ps_ifdrop -= Counted0.ps_ifdrop;
    return 1;
}

// After a stop request: hands over what the kernel took but the library
// has not handed over yet. The ring hands a block over when it is full or
// when the read time-out after its first packet has passed, so packets of
// the last moments wait in a block not yet handed over: once anything was
// captured, the drain reads on for one read time-out (at most 1 s) and a
// little, so that a stop loses none of them. The handle reads without
// waiting by then.
void Drain(pcap_t* handle, Output* out, int timeoutMs) {
    pcap_stat s;
    if (!CountedSince(handle, &s) || s.ps_recv == 0) return;
    // By the deadline every block holding a packet captured before the stop
    // has been handed over; one more read takes them all, and what traffic
    // goes on after the stop does not hold it up.
    const int64_t deadline = NowMs() + (timeoutMs > 1000 || timeoutMs == 0 ? 1000 : timeoutMs) + 50;
    while (!out->closed) {
        const int last = NowMs() >= deadline;
        int got = pcap_dispatch(handle, -1, OnPacket, reinterpret_cast<u_char*>(out));
        Flush(out);
        if (got < 0 || last) return;
        if (got == 0) usleep(2000);
    }
}

// A block of the kernel's ring is handed over at most one read time-out
// after its first packet (two, with the kernel's timer), and a dispatch
// takes every block handed over before it began: what was captured two
// time-outs and a margin before the dispatch began is in the stream once it
// is flushed. The time is the dispatch's start, not the word's: a dispatch
// whose writes waited on a slow reader may have left blocks behind that
// were handed over meanwhile. (A time-out of 0 waits for a full block; a
// second is assumed then.)
void SayThrough(int timeoutMs, const timeval& dispatched, const Output& out) {
    const int64_t back = (2LL * (timeoutMs > 0 ? timeoutMs : 1000) + 50) * 1000;
    Say("through %lld %llu", static_cast<long long>(dispatched.tv_sec * 1000000LL + dispatched.tv_usec - back),
        static_cast<unsigned long long>(out.written));
}

void SayStats(pcap_t* handle) {
    pcap_stat s;
    if (CountedSince(handle, &s)) Say("stats %u %u %u", s.ps_recv, s.ps_drop, s.ps_ifdrop);
}

int Capture(const Options& o) {
    static uint8_t buffer[kOutputSize];
    Output out{buffer, 0, 0, 0};
    int code = 0;
    pcap_t* handle = Open(o, &code);
    if (!handle) return code;
    if (!GiveUpRights()) {
        Say("error: the rights could not be given up: %s", strerror(errno));
        pcap_close(handle);
        return kExitError;
    }
    if (o.filter[0] && !SetFilter(handle, o, 1)) {
        pcap_close(handle);
        return kExitFilter;
    }
    const int linkType = pcap_datalink(handle);
    const int snapLength = pcap_snapshot(handle);
    Say("open %d %d", linkType, snapLength);
    const uint32_t fileHeader[6] = {
        0xa1b2c3d4u, 2u | 4u << 16, 0, 0, static_cast<uint32_t>(snapLength), static_cast<uint32_t>(linkType)};
    Append(&out, fileHeader, sizeof fileHeader);
    Flush(&out);

    // The ring is read whenever the kernel hands a block over (the
    // selectable descriptor turns readable) and at least every 100 ms, so
    // the helper's word (how far it has handed on, its counters) goes on
    // while the interface is idle and a stop is seen at once.
    char errbuf[PCAP_ERRBUF_SIZE] = "";
    const int ring = pcap_get_selectable_fd(handle);
    if (ring < 0 || pcap_setnonblock(handle, 1, errbuf) != 0) {
        Say("error: the capture cannot wait for packets: %s", errbuf[0] ? errbuf : "no selectable descriptor");
        pcap_close(handle);
        return kExitError;
    }
    int64_t statsAt = NowMs(), throughAt = 0;
    int failed = 0;
    while (!Stopping && !out.closed) {
        pollfd wait = {ring, POLLIN, 0};
        if (poll(&wait, 1, 100) < 0 && errno != EINTR) {
            Say("error: poll: %s", strerror(errno));
            failed = 1;
            break;
        }
        timeval dispatched;
        gettimeofday(&dispatched, nullptr);
        int got = pcap_dispatch(handle, -1, OnPacket, reinterpret_cast<u_char*>(&out));
        Flush(&out);
        if (got == PCAP_ERROR) {
            Say("error: %s", pcap_geterr(handle));
            failed = 1;
            break;
        }
        const int64_t now = NowMs();
        if (now - throughAt >= 100) {
            throughAt = now;
            SayThrough(o.timeoutMs, dispatched, out);
        }
        if (now - statsAt >= 1000) {
            statsAt = now;
            SayStats(handle);
        }
    }
    if (!failed) Drain(handle, &out, o.timeoutMs);
    SayStats(handle);
    pcap_close(handle);
    if (failed) return kExitError;
    Say("end");
    return 0;
}

int Check(const Options& o) {
    int code = 0;
    pcap_t* handle = Open(o, &code);
    if (!handle) return code;
    if (!GiveUpRights()) {
        Say("error: the rights could not be given up: %s", strerror(errno));
        pcap_close(handle);
        return kExitError;
    }
    int ok = SetFilter(handle, o, 0);
    pcap_close(handle);
    if (!ok) return kExitFilter;
    printf("ok\n");
    return fflush(stdout) == 0 ? 0 : kExitError;
}

}  // namespace

int main(int argc, char** argv) {
    // The requester closing its end must not kill the helper before it has
    // closed the interface: writes fail with EPIPE instead.
    signal(SIGPIPE, SIG_IGN);
    struct sigaction stop;
    memset(&stop, 0, sizeof stop);
    stop.sa_handler = OnStop;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);

    Options o;
    if (int code = ParseOptions(argc, argv, &o)) return code;
    if (o.list) return List();
    if (o.check) return Check(o);
    return Capture(o);
}
