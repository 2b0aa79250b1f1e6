// SPDX-License-Identifier: GPL-2.0-or-later
// Which judge takes a packet: the conversation's, whatever carries it and
// whichever way it goes, and never a read past a short packet.
#include "pipeline/judgeplace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes* b, uint16_t v) {
    b->push_back(static_cast<uint8_t>(v >> 8));
    b->push_back(static_cast<uint8_t>(v));
}

// A UDP datagram between two hosts, IPv4 or IPv6 (addresses of 4 or 16
// bytes), from port sport to dport.
Bytes Ip(const Bytes& src, const Bytes& dst, uint16_t sport, uint16_t dport) {
    Bytes b;
    if (src.size() == 4) {
        b = {0x45, 0, 0, 28, 0, 1, 0, 0, 64, 17, 0, 0};
    } else {
        b = {0x60, 0, 0, 0, 0, 8, 17, 64};
    }
    b.insert(b.end(), src.begin(), src.end());
    b.insert(b.end(), dst.begin(), dst.end());
    Put16(&b, sport);
    Put16(&b, dport);
    Put16(&b, 8);
    Put16(&b, 0);
    return b;
}

uint16_t EtherTypeOf(const Bytes& ip) { return (ip[0] >> 4) == 6 ? 0x86dd : 0x0800; }

struct Framing {
    const char* name;
    int linkType;
    Bytes (*wrap)(const Bytes& ip);
};

Bytes Ether(uint16_t type, const Bytes& rest) {
    Bytes b = {2, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 2};
    Put16(&b, type);
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

// A VLAN tag's body: the VLAN id, then the type it carries.
Bytes Tagged(uint16_t vid, uint16_t inner, const Bytes& rest) {
    Bytes b;
    Put16(&b, vid);
    Put16(&b, inner);
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

const Framing kFramings[] = {
    {"raw IP", 101, [](const Bytes& ip) { return ip; }},
    {"raw IP (DLT 12)", 12, [](const Bytes& ip) { return ip; }},
    {"Ethernet", 1, [](const Bytes& ip) { return Ether(EtherTypeOf(ip), ip); }},
    {"802.1Q", 1, [](const Bytes& ip) { return Ether(0x8100, Tagged(42, EtherTypeOf(ip), ip)); }},
    {"QinQ", 1, [](const Bytes& ip) { return Ether(0x88a8, Tagged(7, 0x8100, Tagged(42, EtherTypeOf(ip), ip))); }},
    {"MPLS, two labels", 1,
     [](const Bytes& ip) {
         Bytes labels = {0x00, 0x01, 0x00, 0x40, 0x00, 0x02, 0x01, 0x40};  // bottom of stack on the second
         labels.insert(labels.end(), ip.begin(), ip.end());
         return Ether(0x8847, labels);
     }},
    {"PPPoE session", 1,
     [](const Bytes& ip) {
         Bytes b = {0x11, 0x00, 0x12, 0x34};
         Put16(&b, static_cast<uint16_t>(ip.size() + 2));
         Put16(&b, EtherTypeOf(ip) == 0x0800 ? 0x0021 : 0x0057);
         b.insert(b.end(), ip.begin(), ip.end());
         return Ether(0x8864, b);
     }},
    {"Linux cooked v1", 113,
     [](const Bytes& ip) {
         Bytes b = {0, 0, 0, 1, 0, 6, 2, 0, 0, 0, 0, 1, 0, 0};
         Put16(&b, EtherTypeOf(ip));
         b.insert(b.end(), ip.begin(), ip.end());
         return b;
     }},
    {"Linux cooked v2", 276,
     [](const Bytes& ip) {
         Bytes b;
         Put16(&b, EtherTypeOf(ip));
         Bytes rest = {0, 0, 0, 0, 0, 2, 0, 1, 0, 6, 2, 0, 0, 0, 0, 1, 0, 0};
         b.insert(b.end(), rest.begin(), rest.end());
         b.insert(b.end(), ip.begin(), ip.end());
         return b;
     }},
    {"BSD loopback", 0,
     [](const Bytes& ip) {
         const uint32_t family = EtherTypeOf(ip) == 0x0800 ? 2 : 24;  // in the machine's order
         Bytes b(4 + ip.size());
         for (size_t i = 0; i < b.size(); ++i) b[i] = i < 4 ? static_cast<uint8_t>(family >> (8 * i)) : ip[i - 4];
         return b;
     }},
};

Bytes V4(int host) { return {10, static_cast<uint8_t>(host >> 8), static_cast<uint8_t>(host), 1}; }

Bytes V6(int host) {
    Bytes a(16, 0);
    a[0] = 0x20;
    a[1] = 0x01;
    a[13] = static_cast<uint8_t>(host >> 8);
    a[14] = static_cast<uint8_t>(host);
    a[15] = 1;
    return a;
}

// The judge of bytes held in a buffer of exactly their size, so a read past
// the end is a sanitizer fault.
int JudgeOf(int linkType, const Bytes& b, int judges) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[b.size() ? b.size() : 1]);
    if (!b.empty()) memcpy(copy.get(), b.data(), b.size());
    return JudgeOfPacket(linkType, copy.get(), static_cast<uint32_t>(b.size()), judges);
}

TEST(JudgeOfPacket, AConversationHasOneJudgeWhateverCarriesItAndEitherWay) {
    for (int judges : {2, 3, 7, kJudgesMax}) {
        for (int v6 = 0; v6 < 2; ++v6) {
            std::vector<int> used(judges, 0);
            for (int pair = 0; pair < 64; ++pair) {
                const Bytes a = v6 ? V6(pair * 2) : V4(pair * 2), b = v6 ? V6(pair * 2 + 1) : V4(pair * 2 + 1);
                const int expected = JudgeOf(101, Ip(a, b, 1024 + pair, 53), judges);
                ASSERT_GE(expected, 0);
                ASSERT_LT(expected, judges);
                ++used[expected];
                for (const Framing& f : kFramings) {
                    SCOPED_TRACE(std::string(f.name) + (v6 ? " IPv6" : " IPv4") + " judges " + std::to_string(judges) +
                                 " pair " + std::to_string(pair));
                    EXPECT_EQ(JudgeOf(f.linkType, f.wrap(Ip(a, b, 1024 + pair, 53)), judges), expected);
                    EXPECT_EQ(JudgeOf(f.linkType, f.wrap(Ip(b, a, 53, 1024 + pair)), judges), expected);
                    EXPECT_EQ(JudgeOf(f.linkType, f.wrap(Ip(a, b, 80, 40000)), judges), expected);
                }
            }
            // The work spreads: with 64 conversations no judge of up to 7 is idle.
            if (judges <= 7) {
                for (int j = 0; j < judges; ++j) EXPECT_GT(used[j], 0) << "judge " << j << " of " << judges;
            }
        }
    }
}

TEST(JudgeOfPacket, ATunnelGoesByItsOuterPairAndNonIpByItsMacPair) {
    const int judges = 5;
    // IP in IP: the outer pair decides, whatever the inner one.
    Bytes inner = Ip(V4(900), V4(901), 1, 2);
    for (int pair = 0; pair < 16; ++pair) {
        Bytes outer = Ip(V4(pair * 2), V4(pair * 2 + 1), 0, 0);
        outer.resize(20);
        outer[9] = 4;
        Bytes tunnel = outer;
        tunnel.insert(tunnel.end(), inner.begin(), inner.end());
        EXPECT_EQ(JudgeOf(1, Ether(0x0800, tunnel), judges), JudgeOf(101, outer, judges));
    }
    // ARP between two stations, each way, by the MAC pair.
    Bytes arp(28, 0);
    Bytes ab = {2, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 2, 0x08, 0x06};
    Bytes ba = {2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 1, 0x08, 0x06};
    ab.insert(ab.end(), arp.begin(), arp.end());
    ba.insert(ba.end(), arp.begin(), arp.end());
    EXPECT_EQ(JudgeOf(1, ab, judges), JudgeOf(1, ba, judges));
}

TEST(JudgeOfPacket, ShortOrUnknownPacketsGoToTheFirstJudgeWithoutReadingPastTheirEnd) {
    const int judges = 4;
    for (const Framing& f : kFramings) {
        for (int v6 = 0; v6 < 2; ++v6) {
            const Bytes whole = f.wrap(v6 ? Ip(V6(1), V6(2), 1, 2) : Ip(V4(1), V4(2), 1, 2));
            for (size_t n = 0; n < whole.size(); ++n) {
                Bytes part(whole.begin(), whole.begin() + static_cast<long>(n));
                int j = JudgeOf(f.linkType, part, judges);
                EXPECT_GE(j, 0) << f.name << " " << n;
                EXPECT_LT(j, judges) << f.name << " " << n;
            }
        }
    }
    EXPECT_EQ(JudgeOf(147, Ip(V4(1), V4(2), 1, 2), judges), 0);  // a user link type
    EXPECT_EQ(JudgeOf(101, Bytes{0x45, 0, 0}, judges), 0);
    EXPECT_EQ(JudgeOfPacket(1, nullptr, 0, judges), 0);
    EXPECT_EQ(JudgeOf(1, Ether(0x0800, Ip(V4(1), V4(2), 1, 2)), 1), 0);
}

}  // namespace
