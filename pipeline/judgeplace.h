// SPDX-License-Identifier: GPL-2.0-or-later
// judgeplace.h - which of several lumo_judge processes takes a packet.
//
// A packet goes to the judge of its conversation: the unordered pair of its
// (outer) network addresses, IPv4 or IPv6, behind VLAN tags, MPLS labels
// and PPPoE; a packet without network addresses by its link-layer address
// pair. Both directions, every port between two hosts and every fragment
// land together, so what a dissector ties together (TCP analysis,
// reassembly, request and response) is in one process. Whatever cannot be
// read goes to judge 0.
//
// lumo places live packets by it and each judge of a file places the
// file's records by it, so a packet lands the same way both times. Pure
// byte work; no shared state.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kJudgesMax = 16;

// The judge (0..judges-1) of a packet of link type linkType (a pcap DLT)
// whose captured bytes are data[0..length).
int JudgeOfPacket(int linkType, const uint8_t* data, uint32_t length, int judges);

// A packet's outer network address pair, unordered: a is the lower address
// (byte order), so both directions give one pair.
struct PacketPair {
    int32_t family;  // 4 or 6
    uint8_t a[16];   // the first 4 bytes for IPv4
    uint8_t b[16];
};

// The outer IPv4 or IPv6 address pair of a packet, read as JudgeOfPacket
// reads it. Returns 1, or 0 for a packet without one (pair zeroed).
int PacketAddressPair(int linkType, const uint8_t* data, uint32_t length, PacketPair* pair);

// "A <-> B" in the usual notation of the family (out: at least 96 bytes).
void PacketPairText(const PacketPair* pair, char* out, size_t size);
