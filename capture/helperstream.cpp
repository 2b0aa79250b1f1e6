// SPDX-License-Identifier: GPL-2.0-or-later
// helperstream.cpp - the capture helper's stream and words.
#include "capture/helperstream.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

long HelperStreamTake(const uint8_t* buffer, size_t used, int snapLength, int* headerSeen,
                      void (*record)(void* context, const PacketRecordHeader* header, const uint8_t* data),
                      void* context, std::string* bad) {
    size_t at = 0;
    if (!*headerSeen) {
        if (used < kHelperFileHeader) return 0;
        uint32_t magic;
        memcpy(&magic, buffer, 4);
        if (magic != kHelperPcapMagic) {
            *bad = "the capture helper's stream is not a pcap stream";
            return -1;
        }
        *headerSeen = 1;
        at = kHelperFileHeader;
    }
    while (used - at >= sizeof(PacketRecordHeader)) {
        PacketRecordHeader header;
        memcpy(&header, buffer + at, sizeof header);
        if (snapLength < 0 || header.incl_len > static_cast<uint32_t>(snapLength)) {
            *bad = "the capture helper's stream holds a record longer than the snap length";
            return -1;
        }
        if (used - at - sizeof header < header.incl_len) break;
        record(context, &header, buffer + at + sizeof header);
        at += sizeof header + header.incl_len;
    }
    return static_cast<long>(at);
}

int HelperWordParse(const std::string& line, HelperWord* out) {
    *out = HelperWord{};
    unsigned long long received, dropped, ifdropped;
    char rest;
    if (sscanf(line.c_str(), "stats %llu %llu %llu%c", &received, &dropped, &ifdropped, &rest) == 3) {
        out->kind = HelperWordStats;
        out->received = received;
        out->dropped = dropped;
        out->ifdropped = ifdropped;
    } else if (line.compare(0, 8, "through ") == 0) {
        long long t;
        unsigned long long bytes;
        if (sscanf(line.c_str() + 8, "%lld %llu%c", &t, &bytes, &rest) == 2) {
            out->kind = HelperWordThrough;
            out->through = t;
            out->streamBytes = bytes;
        }
    } else if (line == "end") {
        out->kind = HelperWordEnd;
    } else if (line.compare(0, 7, "error: ") == 0) {
        out->kind = HelperWordError;
    }
    return out->kind;
}

void HelperWordsFeed(std::string* pending, const char* bytes, size_t n,
                     void (*line)(void* context, const std::string& text), void* context) {
    static const char kPrefix[] = "lumo_capture: ";
    constexpr size_t kLongest = 4096;
    pending->append(bytes, n);
    size_t start = 0;
    for (size_t end; (end = pending->find('\n', start)) != std::string::npos; start = end + 1) {
        if (end - start > kLongest) continue;  // no word is that long
        std::string text = pending->substr(start, end - start);
        if (text.compare(0, sizeof kPrefix - 1, kPrefix) == 0) text.erase(0, sizeof kPrefix - 1);
        line(context, text);
    }
    pending->erase(0, start);
    if (pending->size() > kLongest) pending->clear();
}
