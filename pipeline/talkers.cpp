// SPDX-License-Identifier: GPL-2.0-or-later
// talkers.cpp - the address pairs with the most bytes of a stretch.
#include "pipeline/talkers.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "pipeline/childconsole.h"
#include "pipeline/judges.h"
#include "pipeline/judgeplace.h"
#include "platform/debuglog.h"
#include "platform/error.h"
#include "platform/platform.h"

namespace {

constexpr char kJudge[] = "lumo_judge";
constexpr char kPrefix[] = "lumo_judge: ";
constexpr size_t kLineMax = 4096;  // no line of -P is near this long

// Parses an unsigned decimal at *p (at least one digit); moves *p past it.
bool Digits(const char** p, uint64_t* out) {
    const char* at = *p;
    uint64_t v = 0;
    if (*at < '0' || *at > '9') return false;
    for (; *at >= '0' && *at <= '9'; ++at) {
        if (v > (UINT64_MAX - 9) / 10) return false;
        v = v * 10 + static_cast<uint64_t>(*at - '0');
    }
    *p = at;
    *out = v;
    return true;
}

// Microseconds since the first record, rounded down (the store's rule).
int64_t OffsetMicros(int64_t d) { return d / 1000 - ((d % 1000 != 0 && d < 0) ? 1 : 0); }

}  // namespace

int TalkersHearLine(TalkersLines* read, const char* text, size_t length) {
    if (!read->broke.empty()) return 0;
    const std::string line(text, length);
    if (line.compare(0, sizeof kPrefix - 1, kPrefix) == 0) {
        const std::string word = line.substr(sizeof kPrefix - 1);
        const char* p = word.c_str();
        uint64_t id = 0;
        if (word.rfind("pair ", 0) == 0) {
            p += 5;
            if (!Digits(&p, &id) || *p != ' ' || id != read->index->pairs.size() || id >= INT32_MAX) {
                read->broke = "a pair out of turn";
                return 0;
            }
            read->index->pairs.push_back(p + 1);
        } else if (word.rfind("cannot open: ", 0) == 0) {
            read->cannotOpen = word.substr(13);
        } else if (word.rfind("cut short: ", 0) == 0) {
            read->cut = word.substr(11);
        } else if (word.rfind("damaged: ", 0) == 0) {
            read->damaged = word.substr(9);
        } else if (word.rfind("end ", 0) == 0) {
            read->ended = true;
        } else if (word.rfind("at ", 0) != 0 && word.rfind("size ", 0) != 0) {
            read->last = word;
        }
        return 1;
    }
    // SECS NSECS LEN PAIR
    const char* p = line.c_str();
    const bool negative = *p == '-';
    if (negative) ++p;
    uint64_t secs = 0, nsecs = 0, recordLength = 0, id = 0;
    bool ok = Digits(&p, &secs) && *p++ == ' ' && Digits(&p, &nsecs) && *p++ == ' ' && Digits(&p, &recordLength) &&
              *p++ == ' ' && nsecs < 1000000000 && recordLength <= UINT32_MAX;
    int32_t pair = -1;
    if (ok && *p == '-') {
        ++p;
    } else if (ok) {
        ok = Digits(&p, &id) && id < read->index->pairs.size();
        pair = static_cast<int32_t>(id);
    }
    if (!ok || *p != '\0') {
        read->broke = "a line that is no record";
        return 0;
    }
    if (secs >= (1ull << 32)) return 1;  // beyond any capture clock: no interval takes it
    const int64_t ns = (negative ? -static_cast<int64_t>(secs) : static_cast<int64_t>(secs)) * 1000000000 +
                       static_cast<int64_t>(nsecs);
    if (!read->haveBase) {
        read->haveBase = true;
        read->baseNs = ns;
    }
    read->index->entries.push_back({OffsetMicros(ns - read->baseNs), pair, static_cast<uint32_t>(recordLength)});
    return 1;
}

namespace {

struct RecentFill {
    TalkerIndex* index;
    int linkType;
    std::unordered_map<std::string, int32_t> ids;
};

void FromRecent(void* context, const PacketRecordHeader* header, const uint8_t* data) {
    RecentFill* fill = static_cast<RecentFill*>(context);
    PacketPair pair;
    int32_t id = -1;
    if (PacketAddressPair(fill->linkType, data, header->incl_len, &pair)) {
        const std::string key(reinterpret_cast<const char*>(&pair), sizeof pair);
        auto found = fill->ids.find(key);
        if (found == fill->ids.end()) {
            char text[128];
            PacketPairText(&pair, text, sizeof text);
            fill->index->pairs.push_back(text);
            found = fill->ids.emplace(key, static_cast<int32_t>(fill->index->pairs.size() - 1)).first;
        }
        id = found->second;
    }
    fill->index->entries.push_back(
        {static_cast<int64_t>(header->ts_sec) * 1000000 + header->ts_usec, id, header->orig_len});
}

}  // namespace

void TalkersSort(TalkerIndex* index) {
    std::stable_sort(index->entries.begin(), index->entries.end(),
                     [](const TalkerEntry& a, const TalkerEntry& b) { return a.time < b.time; });
}

std::vector<Talker> TalkersTop(const TalkerIndex* index, int64_t from, int64_t to, int n, uint64_t* allBytes) {
    *allBytes = 0;
    auto first = std::lower_bound(index->entries.begin(), index->entries.end(), from,
                                  [](const TalkerEntry& e, int64_t t) { return e.time < t; });
    std::unordered_map<int32_t, Talker> sums;
    for (auto e = first; e != index->entries.end() && e->time < to; ++e) {
        *allBytes += e->length;
        if (e->pair < 0) continue;
        Talker& t = sums[e->pair];
        t.pair = e->pair;
        t.packets += 1;
        t.bytes += e->length;
    }
    std::vector<Talker> all;
    all.reserve(sums.size());
    for (const auto& [pair, t] : sums) all.push_back(t);
    const size_t keep = std::min(all.size(), static_cast<size_t>(n < 0 ? 0 : n));
    // equal bytes: more packets first, then the pair's text, so that every
    // source of the same packets ranks them alike
    std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(keep), all.end(),
                      [index](const Talker& a, const Talker& b) {
                          if (a.bytes != b.bytes) return a.bytes > b.bytes;
                          if (a.packets != b.packets) return a.packets > b.packets;
                          return index->pairs[static_cast<size_t>(a.pair)] < index->pairs[static_cast<size_t>(b.pair)];
                      });
    all.resize(keep);
    return all;
}

int TalkersReadFile(const char* capture, TalkerIndex* index, const std::atomic<int>* cancel, char* warning, char* err) {
    ErrorClear(err);
    warning[0] = '\0';
    *index = TalkerIndex{};
    const char* args[] = {"-r", capture, "-P", nullptr};
    ChildConsole child{};
    if (!JudgesStartFileTool(args, &child, err)) return 0;
    struct Reading {
        TalkersLines said;
        const std::atomic<int>* cancel;
    } reading{{}, cancel};
    reading.said.index = index;
    TalkersLines& said = reading.said;
    ChildConsoleReadLines(
        &child, kLineMax,
        [](void* context, const char* line, size_t length) {
            Reading* r = static_cast<Reading*>(context);
            if (!line) r->said.broke = "a line too long";
            return line && TalkersHearLine(&r->said, line, length) && !(r->cancel && r->cancel->load()) ? 1 : 0;
        },
        &reading);
    const bool cancelled = cancel && cancel->load();
    if (cancelled || !said.broke.empty()) ChildConsoleKill(&child);
    int status = 0;
    const int ended = ChildConsoleEndStatus(&child, 10000, &status);
    ChildConsoleRelease(&child);
    if (cancelled) {
        ErrorSet(err, "the reading of the talkers was stopped");
    } else if (!said.broke.empty()) {
        ErrorSet(err, "%s stopped: it broke the protocol of its lines: %s", kJudge, said.broke.c_str());
    } else if (!said.cannotOpen.empty()) {
        ErrorSet(err, "cannot read %s: %s", capture, said.cannotOpen.c_str());
    } else if (!said.ended && said.cut.empty() && said.damaged.empty()) {
        const int code = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        ErrorSet(err, "%s ended (exit code %d)%s%s", kJudge, code, said.last.empty() ? "" : ": ", said.last.c_str());
    }
    if (err[0]) {
        DEBUG_LOG("err,%s", err);
        *index = TalkerIndex{};
        return 0;
    }
    if (!said.cut.empty()) {
        snprintf(warning, kErrorLen,
                 "the capture file was cut short (%s): the talkers of the packets before are written",
                 said.cut.c_str());
    } else if (!said.damaged.empty()) {
        snprintf(warning, kErrorLen, "the capture file is damaged (%s): the talkers of the packets before are written",
                 said.damaged.c_str());
    }
    TalkersSort(index);
    return 1;
}

void TalkersFromRecent(RecentPackets* recent, int64_t fromUs, int64_t toUs, TalkerIndex* index) {
    *index = TalkerIndex{};
    RecentFill fill{index, recent->linkType, {}};
    RecentPacketsVisit(recent, fromUs, toUs, FromRecent, &fill);
    TalkersSort(index);
}

std::string TalkersText(const TalkerIndex* index, const std::vector<Talker>& top, uint64_t allBytes) {
    std::string text;
    for (const Talker& t : top) {
        char line[192];
        snprintf(line, sizeof line, "%s  %" PRIu64 " bytes %.1f%%", index->pairs[static_cast<size_t>(t.pair)].c_str(),
                 t.bytes, allBytes ? 100.0 * static_cast<double>(t.bytes) / static_cast<double>(allBytes) : 0.0);
        if (!text.empty()) text += '\n';
        text += line;
    }
    return text;
}

std::string TalkersReadout(const TalkerIndex* index, int64_t from, int64_t to) {
    uint64_t all = 0;
    const std::vector<Talker> top = TalkersTop(index, from, to, 5, &all);
    if (top.empty()) return all ? "talkers: no packet with an IP header" : "";
    return "talkers (bytes, share of the interval):\n" + TalkersText(index, top, all);
}

int TalkersWriteCsv(const TalkerIndex* index, int64_t interval, FILE* out) {
    if (interval < 1) interval = 1;
    fputs("interval_start_us,pair,packets,bytes\n", out);
    const auto& e = index->entries;
    for (size_t at = 0; at < e.size();) {
        // the interval of the next entry (floor division: before time 0 too)
        const int64_t bin = e[at].time / interval - (e[at].time % interval < 0 ? 1 : 0);
        const int64_t start = bin * interval;
        uint64_t all = 0;
        for (const Talker& t : TalkersTop(index, start, start + interval, 10, &all)) {
            fprintf(out, "%" PRId64 ",%s,%" PRIu64 ",%" PRIu64 "\n", start,
                    index->pairs[static_cast<size_t>(t.pair)].c_str(), t.packets, t.bytes);
        }
        while (at < e.size() && e[at].time < start + interval) ++at;
    }
    return ferror(out) ? 0 : 1;
}
