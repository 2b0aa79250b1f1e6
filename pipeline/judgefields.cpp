// SPDX-License-Identifier: GPL-2.0-or-later
// judgefields.cpp - the list of fields that span conversations.
#include "pipeline/judgefields.h"

#include <cstdio>
#include <cstring>

namespace {

// Fields (and protocols: every field inside them) whose values one judge
// of a conversation's packets would get wrong, each with its reason.
struct BoundField {
    const char* name;
    const char* reason;
};

constexpr char kNumbered[] = "numbered in order of first appearance over all conversations";
constexpr char kSignalled[] =
    "its streams are found from the signalling of another conversation (SIP/SDP, H.245, RTSP, FTP)";

const BoundField kBoundFields[] = {
    {"frame.time_delta", "the time since the previous captured packet, of any conversation"},
    {"frame.time_delta_displayed", "the time since the previous packet shown, of any conversation"},
    {"frame.cum_bytes", "the bytes of every packet before, of any conversation"},
    {"tcp.stream", kNumbered},
    {"udp.stream", kNumbered},
    {"dccp.stream", kNumbered},
    {"sctp.assoc_index", kNumbered},
    {"mptcp.stream", kNumbered},
    {"wg.stream", kNumbered},
    {"bt-utp.stream", kNumbered},
    {"quic.connection.number", kNumbered},
    {"mptcp", "its subflows join connections between other address pairs"},
    {"rtp", kSignalled},
    {"rtcp", kSignalled},
    {"rtpevent", kSignalled},
    {"srtp", kSignalled},
    {"srtcp", kSignalled},
    {"t38", kSignalled},
    {"ftp-data", kSignalled},
    {"msrp", kSignalled},
};

bool FieldChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

// The entry that text[0..length) is, or is a field inside.
const BoundField* BoundOf(const char* text, size_t length) {
    for (const BoundField& b : kBoundFields) {
        size_t n = strlen(b.name);
        if (length >= n && memcmp(text, b.name, n) == 0 && (length == n || text[n] == '.')) return &b;
    }
    return nullptr;
}

// The first listed name among the names in text (a filter, a field), or
// nullptr; a macro ("${") answers with a reason of its own.
const char* BlockerIn(const char* text, const char** reason) {
    static const char kMacro[] = "a macro or field reference, which may stand for any field";
    if (strstr(text, "${")) {
        *reason = kMacro;
        return "${...}";
    }
    for (const char* p = text; *p;) {
        if (!FieldChar(*p)) {
            ++p;
            continue;
        }
        const char* start = p;
        while (*p && FieldChar(*p)) ++p;
        if (const BoundField* b = BoundOf(start, static_cast<size_t>(p - start))) {
            *reason = b->reason;
            return b->name;
        }
    }
    return nullptr;
}

}  // namespace

const char* JudgeFieldReason(const char* name) {
    const BoundField* b = BoundOf(name, strlen(name));
    return b ? b->reason : nullptr;
}

int JudgeFieldsBlocked(const char* const* texts, int count, char* why, size_t size) {
    for (int i = 0; i < count; ++i) {
        const char* reason = nullptr;
        if (const char* name = BlockerIn(texts[i] ? texts[i] : "", &reason)) {
            snprintf(why, size, "%s: %s", name, reason);
            return 1;
        }
    }
    if (size) why[0] = '\0';
    return 0;
}
