// SPDX-License-Identifier: GPL-2.0-or-later
// recentpackets.cpp - the recent packets, a ring of whole records.
//
// An entry is the 16-byte record header, then incl_len bytes, padded to 8.
// Entries never straddle the buffer's end: one that does not fit there
// starts again at 0, and the bytes from wrapEnd on are left unused.
#include "pipeline/recentpackets.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

size_t EntrySize(uint32_t inclLen) { return (sizeof(PacketRecordHeader) + inclLen + 7) & ~static_cast<size_t>(7); }

const PacketRecordHeader* HeaderAt(const RecentPackets* r, size_t at) {
    return reinterpret_cast<const PacketRecordHeader*>(r->buffer + at);
}

int64_t TimeOf(const PacketRecordHeader* h) { return static_cast<int64_t>(h->ts_sec) * 1000000 + h->ts_usec; }

void Empty(RecentPackets* r) {
    r->head = r->tail = r->wrapEnd = 0;
    r->wrapped = 0;
    r->held = 0;
}

void ForgetOldest(RecentPackets* r) {
    const PacketRecordHeader* h = HeaderAt(r, r->head);
    if (TimeOf(h) > r->forgottenLatest) r->forgottenLatest = TimeOf(h);
    r->head += EntrySize(h->incl_len);
    --r->held;
    ++r->evicted;
    if (r->wrapped && r->head >= r->wrapEnd) {
        r->head = 0;
        r->wrapped = 0;
    }
    if (r->held == 0) Empty(r);
}

// Calls visit(header, data) for every held entry, oldest first.
template <typename Visit>
void ForEach(const RecentPackets* r, Visit visit) {
    if (r->held == 0) return;
    auto run = [&](size_t from, size_t to) {
        for (size_t at = from; at < to;) {
            const PacketRecordHeader* h = HeaderAt(r, at);
            visit(h, r->buffer + at + sizeof *h);
            at += EntrySize(h->incl_len);
        }
    };
    if (r->wrapped) {
        run(r->head, r->wrapEnd);
        run(0, r->tail);
    } else {
        run(r->head, r->tail);
    }
}

template <typename T>
void Append(std::string* out, const T& value) {
    out->append(reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace

RecentPacketsSize RecentPacketsSizeFor(int64_t askedMb, uint64_t availableBytes) {
    RecentPacketsSize size{};
    if (askedMb <= 0) return size;
    const uint64_t asked = static_cast<uint64_t>(askedMb) * kMiB;
    size.bytes = asked;
    if (availableBytes > 0 && asked > availableBytes / 2) {
        size.bytes = availableBytes / 2 / kMiB * kMiB;
        if (size.bytes < kMiB) size.bytes = kMiB;
        snprintf(size.reason, sizeof size.reason,
                 "memory is short: the recent packets keep %llu MB of the %lld MB asked (recent_packets_mb)",
                 static_cast<unsigned long long>(size.bytes / kMiB), static_cast<long long>(askedMb));
    }
    return size;
}

int RecentPacketsInit(RecentPackets* r, uint64_t bytes, int linkType) {
    r->buffer = nullptr;
    r->capacity = 0;
    r->evicted = 0;
    r->forgottenLatest = INT64_MIN;
    r->linkType = linkType;
    Empty(r);
    if (bytes == 0) return 1;
    r->buffer = static_cast<uint8_t*>(malloc(bytes));
    if (!r->buffer) return 0;
    r->capacity = bytes;
    return 1;
}

void RecentPacketsFree(RecentPackets* r) {
    std::lock_guard<std::mutex> hold(r->lock);
    free(r->buffer);
    r->buffer = nullptr;
    r->capacity = 0;
    Empty(r);
}

void RecentPacketsReset(RecentPackets* r, int linkType) {
    std::lock_guard<std::mutex> hold(r->lock);
    Empty(r);
    r->evicted = 0;
    r->forgottenLatest = INT64_MIN;
    r->linkType = linkType;
}

void RecentPacketsStore(RecentPackets* r, const PacketRecordHeader* header, const uint8_t* data) {
    if (r->capacity == 0) return;
    const size_t size = EntrySize(header->incl_len);
    std::lock_guard<std::mutex> hold(r->lock);
    if (size > r->capacity) {
        // cannot be held at all: what came before it no longer stands for every packet
        while (r->held) ForgetOldest(r);
        ++r->evicted;
        if (TimeOf(header) > r->forgottenLatest) r->forgottenLatest = TimeOf(header);
        return;
    }
    for (;;) {
        if (r->held == 0) Empty(r);
        if (!r->wrapped) {
            if (r->tail + size <= r->capacity) break;
            // start again at the buffer's start, over the oldest entries
            r->wrapEnd = r->tail;
            r->tail = 0;
            r->wrapped = 1;
            continue;
        }
        if (r->tail + size <= r->head) break;
        ForgetOldest(r);
    }
    memcpy(r->buffer + r->tail, header, sizeof *header);
    memcpy(r->buffer + r->tail + sizeof *header, data, header->incl_len);
    r->tail += size;
    ++r->held;
}

RecentPacketsHeld RecentPacketsWhatIsHeld(RecentPackets* r) {
    std::lock_guard<std::mutex> hold(r->lock);
    RecentPacketsHeld held{r->held, 0, INT64_MAX};
    if (r->capacity == 0) return held;
    held.bytes = r->wrapped ? r->wrapEnd - r->head + r->tail : r->tail - r->head;
    // every packet stamped after the last one forgotten is held
    held.heldFrom = r->evicted == 0 ? INT64_MIN : r->forgottenLatest + 1;
    return held;
}

void RecentPacketsCopyPcap(RecentPackets* r, int64_t fromUs, int64_t toUs, int withEarlier, std::string* out,
                           uint64_t* count, int64_t* firstUs) {
    *count = 0;
    *firstUs = 0;
    std::lock_guard<std::mutex> hold(r->lock);
    // the pcap file header: microsecond stamps, version 2.4
    Append(out, static_cast<uint32_t>(0xa1b2c3d4));
    Append(out, static_cast<uint16_t>(2));
    Append(out, static_cast<uint16_t>(4));
    Append(out, static_cast<int32_t>(0));
    Append(out, static_cast<uint32_t>(0));
    Append(out, static_cast<uint32_t>(262144));
    Append(out, static_cast<uint32_t>(r->linkType));
    ForEach(r, [&](const PacketRecordHeader* h, const uint8_t* data) {
        const int64_t t = TimeOf(h);
        if (t >= toUs || (!withEarlier && t < fromUs)) return;
        if (*count == 0) *firstUs = t;
        ++*count;
        out->append(reinterpret_cast<const char*>(h), sizeof *h);
        out->append(reinterpret_cast<const char*>(data), h->incl_len);
    });
}

void RecentPacketsVisit(RecentPackets* r, int64_t fromUs, int64_t toUs,
                        void (*visit)(void* context, const PacketRecordHeader* header, const uint8_t* data),
                        void* context) {
    std::lock_guard<std::mutex> hold(r->lock);
    ForEach(r, [&](const PacketRecordHeader* h, const uint8_t* data) {
        const int64_t t = TimeOf(h);
        if (t >= fromUs && t < toUs) visit(context, h, data);
    });
}
