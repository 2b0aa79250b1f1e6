// SPDX-License-Identifier: GPL-2.0-or-later
// recentpackets.h - the most recent captured packets, kept whole in memory
// up to a size, so that a paused live graph can save the packets behind its
// columns. When the next packet does not fit, the oldest ones make room.
//
// A RecentPackets is a record its owner makes (lumo's live pipeline). The
// packet source stores packets; the owner resets it while no packet flows;
// any thread copies packets out. One mutex guards the buffer: a store holds
// it for one copy of one packet, a copy out for one pass over the buffer
// (nothing is written to disk under it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "pipeline/record.h"

struct RecentPackets {
    std::mutex lock;
    uint8_t* buffer;  // capacity bytes: entries of a record header and the packet's bytes
    size_t capacity;  // 0: nothing is kept
    size_t head;      // the oldest entry
    size_t tail;      // where the next entry goes
    size_t wrapEnd;   // while wrapped: where the entries before the buffer's end stop
    int32_t wrapped;  // 1: the entries run from head to wrapEnd, then from 0 to tail
    uint64_t held;    // entries held
    // Packets that made room for newer ones since the last reset: 0 means
    // every packet since then is held.
    uint64_t evicted;
    int64_t forgottenLatest;  // the latest stamp among them (microseconds since 1970)
    int32_t linkType;         // the pcap link type of the packets
};

// What RecentPacketsInit keeps of what was asked: the bytes, and why fewer
// ("" when all of it).
struct RecentPacketsSize {
    uint64_t bytes;
    char reason[160];
};

// The bytes to keep for askedMb megabytes when availableBytes of memory
// are available (0: unknown): at most half of what is available, at least
// 1 MiB unless none was asked; reason says so when it keeps fewer.
RecentPacketsSize RecentPacketsSizeFor(int64_t askedMb, uint64_t availableBytes);

// Makes the buffer (a zeroed record; bytes 0 keeps nothing). Returns 1, or
// 0 when it cannot be allocated (the record then keeps nothing).
int RecentPacketsInit(RecentPackets* recent, uint64_t bytes, int linkType);

// Frees the buffer. Harmless twice.
void RecentPacketsFree(RecentPackets* recent);

// Forgets every packet; later packets are of linkType.
void RecentPacketsReset(RecentPackets* recent, int linkType);

// Keeps a copy of the packet, making room by forgetting the oldest. The
// packet source only.
void RecentPacketsStore(RecentPackets* recent, const PacketRecordHeader* header, const uint8_t* data);

// What is held, at one moment: the packets, their bytes, and from when on
// (capture time, microseconds since 1970) every packet is held: INT64_MIN
// when none was forgotten since the last reset, else just after the latest
// stamp forgotten; INT64_MAX when nothing is kept at all.
struct RecentPacketsHeld {
    uint64_t packets;
    uint64_t bytes;
    int64_t heldFrom;
};
RecentPacketsHeld RecentPacketsWhatIsHeld(RecentPackets* recent);

// Appends to out a pcap file (microsecond stamps, the store's link type)
// of the held packets captured before toUs, and not before fromUs unless
// withEarlier (a filter that needs the packets before, such as a stream's
// start, then sees them too). Sets *count to the packets written and
// *firstUs to the first one's time (0 when none).
void RecentPacketsCopyPcap(RecentPackets* recent, int64_t fromUs, int64_t toUs, int withEarlier, std::string* out,
                           uint64_t* count, int64_t* firstUs);

// Calls visit(context, header, data) under the lock for every held packet
// captured in [fromUs, toUs), oldest first; visit must be quick.
void RecentPacketsVisit(RecentPackets* recent, int64_t fromUs, int64_t toUs,
                        void (*visit)(void* context, const PacketRecordHeader* header, const uint8_t* data),
                        void* context);
