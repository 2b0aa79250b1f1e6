// SPDX-License-Identifier: GPL-2.0-or-later
// judgeplace.cpp - the conversation of a packet.
#include "pipeline/judgeplace.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdio>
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

// Where a packet's address pair lies: a and b, n bytes each (4 or 16 for
// IP, 6 for MAC addresses).
struct Located {
    const uint8_t* a;
    const uint8_t* b;
    size_t n;
};

// An IP packet at data[at..length): its address pair, or n = 0.
Located IpPair(const uint8_t* data, uint32_t length, uint32_t at) {
    if (at >= length) return {};
    int version = data[at] >> 4;
    if (version == 4 && length - at >= 20) return {data + at + 12, data + at + 16, 4};
    if (version == 6 && length - at >= 40) return {data + at + 8, data + at + 24, 16};
    return {};
}

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// What an EtherType at data[at - 2] leads to: the pair of the IP packet
// behind the tags, labels and PPPoE it names, or n = 0.
Located EtherPair(const uint8_t* data, uint32_t length, uint32_t at, uint16_t type) {
    for (;;) {
        if (type == 0x8100 || type == 0x88a8 || type == 0x9100) {  // VLAN tags, stacked or not
            if (length < at + 4) return {};
            type = Be16(data + at + 2);
            at += 4;
        } else if (type == 0x8847 || type == 0x8848) {  // MPLS: the labels, then IP by its version
            while (length >= at + 4 && !(data[at + 2] & 1)) at += 4;
            return length >= at + 4 ? IpPair(data, length, at + 4) : Located{};
        } else if (type == 0x8864) {  // PPPoE session: IPv4 0x0021, IPv6 0x0057
            if (length < at + 8) return {};
            uint16_t ppp = Be16(data + at + 6);
            return ppp == 0x0021 || ppp == 0x0057 ? IpPair(data, length, at + 8) : Located{};
        } else if (type == 0x0800 || type == 0x86dd) {
            return IpPair(data, length, at);
        } else {
            return {};
        }
    }
}

// The outer network address pair of a packet (n = 0 for none); with mac, an
// Ethernet frame without one gives its MAC address pair.
Located PairOf(int linkType, const uint8_t* data, uint32_t length, int mac) {
    if (!data) return {};
    switch (linkType) {
        case 1: {  // Ethernet: by IP behind it, else by the MAC address pair
            if (length < 14) return {};
            Located l = EtherPair(data, length, 14, Be16(data + 12));
            if (l.n == 0 && mac) l = {data, data + 6, 6};
            return l;
        }
        case 0:    // BSD loopback, family in host order
        case 108:  // OpenBSD loopback
            return IpPair(data, length, 4);
        case 12:   // raw IP
        case 14:   // raw IP (OpenBSD)
        case 101:  // raw IP (file link type)
        case 228:  // IPv4
        case 229:  // IPv6
            return IpPair(data, length, 0);
        case 113:  // Linux cooked: the protocol at 14
            return length >= 16 ? EtherPair(data, length, 16, Be16(data + 14)) : Located{};
        case 276:  // Linux cooked v2: the protocol at 0
            return length >= 20 ? EtherPair(data, length, 20, Be16(data)) : Located{};
        default: return {};
    }
}

}  // namespace

int JudgeOfPacket(int linkType, const uint8_t* data, uint32_t length, int judges) {
    if (judges <= 1 || !data) return 0;
    const Located l = PairOf(linkType, data, length, 1);
    return l.n ? PairJudge(l.a, l.b, l.n, judges) : 0;
}

int PacketAddressPair(int linkType, const uint8_t* data, uint32_t length, PacketPair* pair) {
    const Located l = PairOf(linkType, data, length, 0);
    *pair = PacketPair{};
    if (l.n == 0) return 0;
    const int swap = memcmp(l.a, l.b, l.n) > 0;
    pair->family = l.n == 4 ? 4 : 6;
    memcpy(pair->a, swap ? l.b : l.a, l.n);
    memcpy(pair->b, swap ? l.a : l.b, l.n);
    return 1;
}

void PacketPairText(const PacketPair* pair, char* out, size_t size) {
    char a[INET6_ADDRSTRLEN], b[INET6_ADDRSTRLEN];
    const int family = pair->family == 4 ? AF_INET : AF_INET6;
    if (!inet_ntop(family, pair->a, a, sizeof a) || !inet_ntop(family, pair->b, b, sizeof b)) {
        snprintf(out, size, "?");
        return;
    }
    snprintf(out, size, "%s <-> %s", a, b);
}
