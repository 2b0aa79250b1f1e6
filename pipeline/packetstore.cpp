// SPDX-License-Identifier: GPL-2.0-or-later
// packetstore.cpp - the offline packet store: adding and marking items, the
// sort by time, the range search and the folding into columns.
#include "pipeline/packetstore.h"

#include <algorithm>
#include <new>
#include <vector>

namespace {

constexpr int64_t kMaxChunks = kPacketStoreMaxChunks;
constexpr int64_t kChunkMask = kPacketStoreChunkItems - 1;
constexpr int kChunkShift = 16;
static_assert((int64_t{1} << kChunkShift) == kPacketStoreChunkItems, "chunk size and shift agree");

inline PacketItem* ItemAt(const PacketStore* store, int64_t k) {
    return store->chunks[k >> kChunkShift].load(std::memory_order_acquire) + (k & kChunkMask);
}

inline int64_t BinOf(int64_t time, int64_t w) { return PacketStoreBinOf(time, w); }

}  // namespace

int PacketStoreAdd(PacketStore* store, int64_t time, uint32_t length) {
    int64_t c = store->count.load(std::memory_order_relaxed);
    int64_t chunk = c >> kChunkShift;
    if ((c & kChunkMask) == 0) {
        if (chunk >= kMaxChunks) return 0;
        if (!store->chunks) {
            store->chunks = new (std::nothrow) std::atomic<PacketItem*>[kMaxChunks]();
            if (!store->chunks) return 0;
        }
        // () value-initialises: time, length and match bits start at zero.
        PacketItem* fresh = new (std::nothrow) PacketItem[kPacketStoreChunkItems]();
        if (!fresh) return 0;
        // Linked before any item in it is handed to a rawshark process.
        store->chunks[chunk].store(fresh, std::memory_order_release);
    }
    PacketItem* item = store->chunks[chunk].load(std::memory_order_relaxed) + (c & kChunkMask);
    item->time = time;
    item->length = length;
    int64_t latest = store->lastTime.load(std::memory_order_relaxed);
    if (c == 0 || time > latest) store->lastTime.store(time, std::memory_order_relaxed);
    if (c > 0 && time < latest) store->unordered.store(1, std::memory_order_relaxed);
    if (c == 0 || time < store->firstTime.load(std::memory_order_relaxed)) {
        store->firstTime.store(time, std::memory_order_relaxed);
    }
    store->count.store(c + 1, std::memory_order_release);
    return 1;
}

void PacketStoreMark(PacketStore* store, int64_t k, int i) {
    // A mark outside the stored items or the 16 bits would write memory that
    // is not an item's; it is ignored.
    if (k < 0 || k >= store->count.load(std::memory_order_acquire) || i < 0 || i > 15) return;
    // Other filters mark other bits of the same word at the same moment.
    ItemAt(store, k)->matchBits.fetch_or(static_cast<uint16_t>(1u << i), std::memory_order_relaxed);
}

const PacketItem* PacketStoreItem(const PacketStore* store, int64_t k) {
    if (k < 0 || k >= store->count.load(std::memory_order_acquire)) return nullptr;
    return ItemAt(store, k);
}

int64_t PacketStoreCount(const PacketStore* store) { return store->count.load(std::memory_order_acquire); }

int64_t PacketStoreLastTime(const PacketStore* store) { return store->lastTime.load(std::memory_order_relaxed); }

int64_t PacketStoreFirstTime(const PacketStore* store) { return store->firstTime.load(std::memory_order_relaxed); }

int PacketStoreInTimeOrder(const PacketStore* store) { return store->unordered.load(std::memory_order_relaxed) == 0; }

namespace {

// An item taken out of the file-order run to be merged back in its place.
struct LooseItem {
    int64_t time;
    int64_t index;  // its place in file order: ties keep file order
    uint32_t length;
    uint16_t bits;
};

}  // namespace

// The items that follow the file's order of time (each at least as late as
// the last one kept) stay in their order; the others are copied out, sorted
// and merged back in place from the end, where the merged sequence never
// overtakes the items it still has to read. A file in time order but for a
// few stragglers (merged captures, clock steps) costs a copy of the
// stragglers and one bit per item.
int PacketStoreSortByTime(PacketStore* store) {
    if (PacketStoreInTimeOrder(store)) return 1;
    const int64_t count = store->count.load(std::memory_order_acquire);
    std::vector<LooseItem> loose;
    std::vector<bool> isLoose;
    try {
        isLoose.assign(static_cast<size_t>(count), false);
        int64_t latest = 0;
        for (int64_t k = 0; k < count; ++k) {
            const PacketItem* item = ItemAt(store, k);
            if (k > 0 && item->time < latest) {
                loose.push_back({item->time, k, item->length, item->matchBits.load(std::memory_order_relaxed)});
                isLoose[static_cast<size_t>(k)] = true;
            } else {
                latest = item->time;
            }
        }
    } catch (const std::bad_alloc&) {
        return 0;
    }
    std::sort(loose.begin(), loose.end(), [](const LooseItem& a, const LooseItem& b) {
        return a.time != b.time ? a.time < b.time : a.index < b.index;
    });
    int64_t k = count - 1;                                  // the run's next item, from the end
    int64_t next = static_cast<int64_t>(loose.size()) - 1;  // the loose items' next, from the end
    for (int64_t out = count - 1; out >= 0; --out) {
        while (k >= 0 && isLoose[static_cast<size_t>(k)]) --k;
        PacketItem* dest = ItemAt(store, out);
        const PacketItem* run = k >= 0 ? ItemAt(store, k) : nullptr;
        if (next >= 0 &&
            (!run || loose[next].time > run->time || (loose[next].time == run->time && loose[next].index > k))) {
            const LooseItem& from = loose[static_cast<size_t>(next--)];
            dest->time = from.time;
            dest->length = from.length;
            dest->matchBits.store(from.bits, std::memory_order_relaxed);
        } else {
            int64_t time = run->time;
            uint32_t length = run->length;
            uint16_t bits = run->matchBits.load(std::memory_order_relaxed);
            dest->time = time;
            dest->length = length;
            dest->matchBits.store(bits, std::memory_order_relaxed);
            --k;
        }
    }
    store->unordered.store(0, std::memory_order_relaxed);
    store->generation.fetch_add(1, std::memory_order_relaxed);
    return 1;
}

uint64_t PacketStoreGeneration(const PacketStore* store) { return store->generation.load(std::memory_order_relaxed); }

void PacketStoreSetBaseTime(PacketStore* store, int64_t epochMicros) {
    store->baseTime.store(epochMicros, std::memory_order_relaxed);
}

int64_t PacketStoreBaseTime(const PacketStore* store) { return store->baseTime.load(std::memory_order_relaxed); }

void PacketStoreReset(PacketStore* store) {
    int64_t c = store->count.load(std::memory_order_relaxed);
    int64_t chunks = (c + kChunkMask) >> kChunkShift;
    for (int64_t i = 0; store->chunks && i < chunks && i < kMaxChunks; ++i) {
        delete[] store->chunks[i].exchange(nullptr, std::memory_order_relaxed);
    }
    delete[] store->chunks;
    store->chunks = nullptr;
    store->count.store(0, std::memory_order_release);
    store->lastTime.store(0, std::memory_order_relaxed);
    store->firstTime.store(0, std::memory_order_relaxed);
    store->unordered.store(0, std::memory_order_relaxed);
    store->baseTime.store(0, std::memory_order_relaxed);
    store->generation.fetch_add(1, std::memory_order_relaxed);
}

int PacketStoreFindRange(const PacketStore* store, int64_t T, int64_t w, int n, int64_t* first, int64_t* last) {
    *first = 0;
    *last = -1;
    int64_t count = store->count.load(std::memory_order_acquire);
    if (count == 0 || w <= 0 || n <= 0) return 0;
    int64_t E = BinOf(T, w);
    int64_t firstBin = BinOf(ItemAt(store, 0)->time, w);
    int64_t lastBin = BinOf(ItemAt(store, count - 1)->time, w);
    if (E < firstBin) return 0;  // the window ends before the first item
    // E >= firstBin >= 0 for stored times, so E - n cannot overflow.
    int64_t below = E - n;           // the highest bin left of the window
    if (lastBin <= below) return 0;  // every item lies before the window

    int64_t lo, hi;
    if (firstBin > below) {
        *first = 0;
    } else {
        // smallest k with bin(k) > below; bin(0) <= below < bin(count - 1)
        lo = 0;
        hi = count - 1;
        while (hi - lo > 1) {
            int64_t mid = lo + (hi - lo) / 2;
            if (BinOf(ItemAt(store, mid)->time, w) > below)
                hi = mid;
            else
                lo = mid;
        }
        *first = hi;
    }
    if (lastBin <= E) {
        *last = count - 1;
    } else {
        // largest k with bin(k) <= E; bin(0) <= E < bin(count - 1)
        lo = 0;
        hi = count - 1;
        while (hi - lo > 1) {
            int64_t mid = lo + (hi - lo) / 2;
            if (BinOf(ItemAt(store, mid)->time, w) <= E)
                lo = mid;
            else
                hi = mid;
        }
        *last = lo;
    }
    if (*first > *last) {
        // Items on both sides of the window and none in it.
        *first = 0;
        *last = -1;
        return 0;
    }
    return 1;
}

void PacketStoreAccumulate(const PacketStore* store, int filter, int64_t T, int64_t w, int n, int64_t first,
                           int64_t last, uint64_t* bytes, uint64_t* packets) {
    if (n <= 0) return;
    for (int j = 0; j < n; ++j) {
        if (bytes) bytes[j] = 0;
        if (packets) packets[j] = 0;
    }
    int64_t count = store->count.load(std::memory_order_acquire);
    if (count == 0 || w <= 0 || filter < -1 || filter > 15) return;
    if (first < 0) first = 0;
    if (last > count - 1) last = count - 1;
    if (first > last) return;

    const int64_t E = BinOf(T, w);
    // filter -1 takes every item: no bit to test, `all` set.
    const uint16_t bit = filter < 0 ? 0 : static_cast<uint16_t>(1u << filter);
    const uint64_t all = filter < 0 ? 1 : 0;
    // Items mostly come in time order, so most fall into the column of the
    // one before: the column's start is kept and its sums are held in locals
    // (no store-to-load chain through the outputs), written out only when an
    // item leaves the column; the division is done only then too. The
    // column is [binStart, binStart + span); span 0 reuses nothing.
    uint64_t span = 0;
    int64_t binStart = 0, j = -1;
    uint64_t sumBytes = 0, sumPackets = 0;
    auto flush = [&] {
        if (j >= 0) {
            if (bytes) bytes[j] += sumBytes;
            if (packets) packets[j] += sumPackets;
        }
        sumBytes = sumPackets = 0;
    };
    for (int64_t k = first; k <= last;) {
        const PacketItem* item = ItemAt(store, k);
        int64_t run = kPacketStoreChunkItems - (k & kChunkMask);
        if (run > last - k + 1) run = last - k + 1;
        for (int64_t r = 0; r < run; ++r, ++item) {
            int64_t t = item->time;
            if (static_cast<uint64_t>(t) - static_cast<uint64_t>(binStart) >= span) {
                flush();
                int64_t b = BinOf(t, w);
                // Out-of-order items may lie outside the window; they are
                // skipped, never written beyond the outputs.
                uint64_t d = static_cast<uint64_t>(E) - static_cast<uint64_t>(b);
                j = d < static_cast<uint64_t>(n) ? static_cast<int64_t>(d) : -1;
                span = static_cast<uint64_t>(w);
                binStart = b * w;
            }
            // Match bits vary from item to item: selecting by arithmetic
            // instead of a branch keeps the loop free of mispredictions.
            uint64_t take = ((item->matchBits.load(std::memory_order_relaxed) & bit) != 0) | all;
            sumBytes += item->length & (0 - take);
            sumPackets += take;
        }
        k += run;
    }
    flush();
}
