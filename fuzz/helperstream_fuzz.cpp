// SPDX-License-Identifier: GPL-2.0-or-later
// helperstream_fuzz.cpp - lumo's reader of the capture helper over any
// bytes: the record stream in reads of any size (records handed whole,
// never past the bytes read, never longer than the snap length) and the
// words on its second descriptor.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "capture/helperstream.h"
#include "fuzz/fuzz.h"

namespace {

struct Seen {
    const uint8_t* begin;
    const uint8_t* end;
    int snapLength;
};

void Record(void* context, const PacketRecordHeader* header, const uint8_t* data) {
    const Seen* s = static_cast<const Seen*>(context);
    if (header->incl_len > static_cast<uint32_t>(s->snapLength)) abort();
    if (data < s->begin || data + header->incl_len > s->end) abort();
}

void Word(void*, const std::string& line) {
    HelperWord word;
    HelperWordParse(line, &word);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int piece = 1 + FuzzTakeChoice(&data, &size, 256);
    const int snapLength = 64 << FuzzTakeChoice(&data, &size, 8);
    if (FuzzTakeChoice(&data, &size, 2)) {
        std::string pending;
        for (size_t at = 0; at < size; at += static_cast<size_t>(piece)) {
            size_t n = size - at < static_cast<size_t>(piece) ? size - at : static_cast<size_t>(piece);
            HelperWordsFeed(&pending, reinterpret_cast<const char*>(data) + at, n, Word, nullptr);
            if (pending.size() > 4096 + static_cast<size_t>(piece)) abort();
        }
        return 0;
    }
    std::vector<uint8_t> buffer;
    int headerSeen = 0;
    std::string bad;
    for (size_t at = 0; at < size;) {
        size_t n = size - at < static_cast<size_t>(piece) ? size - at : static_cast<size_t>(piece);
        buffer.insert(buffer.end(), data + at, data + at + n);
        at += n;
        Seen seen{buffer.data(), buffer.data() + buffer.size(), snapLength};
        long taken = HelperStreamTake(buffer.data(), buffer.size(), snapLength, &headerSeen, Record, &seen, &bad);
        if (taken < 0) {
            if (bad.empty()) abort();
            return 0;
        }
        if (static_cast<size_t>(taken) > buffer.size()) abort();
        buffer.erase(buffer.begin(), buffer.begin() + taken);
    }
    return 0;
}
