// SPDX-License-Identifier: GPL-2.0-or-later
// judgeplace.cpp - the conversation of a packet.
#include "pipeline/judgeplace.h"

#include <cstring>

namespace {

// FNV-1a over bytes.
uint64_t Mix(uint64_t h, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

// The judge of the unordered pair a, b (n bytes each).
int PairJudge(const uint8_t* a, const uint8_t* b, size_t n, int judges) {
    if (memcmp(a, b, n) > 0) {
        const uint8_t* t = a;
        a = b;
        b = t;
    }
    uint64_t h = Mix(0xcbf29ce484222325ull, a, n);
    h = Mix(h, b, n);
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ull;
    h ^= h >> 32;
    return static_cast<int>(h % static_cast<uint64_t>(judges));
}

// An IP packet at data[at..length): its address pair's judge, or -1.
int IpJudge(const uint8_t* data, uint32_t length, uint32_t at, int judges) {
    if (at >= length) return -1;
    int version = data[at] >> 4;
    if (version == 4 && length - at >= 20) return PairJudge(data + at + 12, data + at + 16, 4, judges);
    if (version == 6 && length - at >= 40) return PairJudge(data + at + 8, data + at + 24, 16, judges);
    return -1;
}

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// What an EtherType at data[at - 2] leads to: the judge of the IP packet
// behind the tags, labels and PPPoE it names, or -1.
int EtherJudge(const uint8_t* data, uint32_t length, uint32_t at, uint16_t type, int judges) {
    for (;;) {
        if (type == 0x8100 || type == 0x88a8 || type == 0x9100) {  // VLAN tags, stacked or not
            if (length < at + 4) return -1;
            type = Be16(data + at + 2);
            at += 4;
        } else if (type == 0x8847 || type == 0x8848) {  // MPLS: the labels, then IP by its version
            while (length >= at + 4 && !(data[at + 2] & 1)) at += 4;
            return length >= at + 4 ? IpJudge(data, length, at + 4, judges) : -1;
        } else if (type == 0x8864) {  // PPPoE session: IPv4 0x0021, IPv6 0x0057
            if (length < at + 8) return -1;
            uint16_t ppp = Be16(data + at + 6);
            return ppp == 0x0021 || ppp == 0x0057 ? IpJudge(data, length, at + 8, judges) : -1;
        } else if (type == 0x0800 || type == 0x86dd) {
            return IpJudge(data, length, at, judges);
        } else {
            return -1;
        }
    }
}

}  // namespace

int JudgeOfPacket(int linkType, const uint8_t* data, uint32_t length, int judges) {
    if (judges <= 1 || !data) return 0;
    int j = -1;
    switch (linkType) {
        case 1:  // Ethernet: by IP behind it, else by the MAC address pair
            if (length < 14) return 0;
            j = EtherJudge(data, length, 14, Be16(data + 12), judges);
            if (j < 0) j = PairJudge(data, data + 6, 6, judges);
            break;
        case 0:    // BSD loopback, family in host order
        case 108:  // OpenBSD loopback
            j = IpJudge(data, length, 4, judges);
            break;
        case 12:   // raw IP
        case 14:   // raw IP (OpenBSD)
        case 101:  // raw IP (file link type)
        case 228:  // IPv4
        case 229:  // IPv6
            j = IpJudge(data, length, 0, judges);
            break;
        case 113:  // Linux cooked: the protocol at 14
            if (length >= 16) j = EtherJudge(data, length, 16, Be16(data + 14), judges);
            break;
        case 276:  // Linux cooked v2: the protocol at 0
            if (length >= 20) j = EtherJudge(data, length, 20, Be16(data), judges);
            break;
        default: break;
    }
    return j < 0 ? 0 : j;
}
