// SPDX-License-Identifier: GPL-2.0-or-later
// packetsave.cpp - a stretch of a capture file saved through lumo_judge.
#include "pipeline/packetsave.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pipeline/childconsole.h"
#include "pipeline/judges.h"
#include "platform/debuglog.h"
#include "platform/platform.h"

namespace {

constexpr char kJudge[] = "lumo_judge";
constexpr char kPrefix[] = "lumo_judge: ";

// What the judge said of its save.
struct Said {
    int savedSeen = 0;
    uint64_t saved = 0;
    std::string refused, cannotOpen, cannotWrite, cut, damaged, last;
};

void Hear(const std::string& line, Said* said) {
    if (line.compare(0, sizeof kPrefix - 1, kPrefix) != 0) return;
    const std::string word = line.substr(sizeof kPrefix - 1);
    unsigned long long n = 0;
    auto after = [&](const char* kind) { return word.substr(strlen(kind)); };
    if (sscanf(word.c_str(), "saved %llu", &n) == 1) {
        said->savedSeen = 1;
        said->saved = n;
    } else if (word.rfind("filter 1: ", 0) == 0) {
        said->refused = after("filter 1: ");
    } else if (word.rfind("cannot open: ", 0) == 0) {
        said->cannotOpen = after("cannot open: ");
    } else if (word.rfind("cannot write: ", 0) == 0) {
        said->cannotWrite = after("cannot write: ");
    } else if (word.rfind("cut short: ", 0) == 0) {
        said->cut = after("cut short: ");
    } else if (word.rfind("damaged: ", 0) == 0) {
        said->damaged = after("damaged: ");
    } else if (word.rfind("at ", 0) != 0 && word.rfind("size ", 0) != 0 && word.rfind("end ", 0) != 0) {
        said->last = word;
    }
}

}  // namespace

int PacketSaveRange(const char* capture, const char* filterText, int64_t fromNs, int64_t toNs, const char* out,
                    uint64_t* saved, char* warning, char* err) {
    ErrorClear(err);
    warning[0] = '\0';
    *saved = 0;
    // the file beside its final name, so that the rename stays in one file system
    std::string temp = std::string(out) + ".partXXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        ErrorSet(err, "cannot write %s: %s", out, strerror(errno));
        return 0;
    }
    close(fd);
    char range[64];
    snprintf(range, sizeof range, "%" PRId64 ":%" PRId64, fromNs, toNs);
    const char* args[12];
    int n = 0;
    args[n++] = "-n";
    args[n++] = "-r";
    args[n++] = capture;
    if (filterText && filterText[0]) {
        args[n++] = "-R";
        args[n++] = filterText;
    }
    args[n++] = "-w";
    args[n++] = temp.c_str();
    args[n++] = "-T";
    args[n++] = range;
    args[n] = nullptr;
    ChildConsole child{};
    if (!JudgesStartFileTool(args, &child, err)) {
        unlink(temp.c_str());
        return 0;
    }
    Said said;
    // no word of the judge is longer than 64 KiB
    ChildConsoleReadLines(
        &child, 65536,
        [](void* context, const char* line, size_t length) {
            if (line) Hear(std::string(line, length), static_cast<Said*>(context));
            return 1;
        },
        &said);
    int status = 0;
    const int ended = ChildConsoleEndStatus(&child, 10000, &status);
    ChildConsoleRelease(&child);
    const int exitCode = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (!said.refused.empty()) {
        ErrorSet(err, "the filter is not a valid display filter: %s", said.refused.c_str());
    } else if (!said.cannotOpen.empty()) {
        ErrorSet(err, "cannot read %s: %s", capture, said.cannotOpen.c_str());
    } else if (!said.cannotWrite.empty()) {
        ErrorSet(err, "cannot write %s: %s", out, said.cannotWrite.c_str());
    } else if (!said.savedSeen || (exitCode != 0 && exitCode != 2 && said.damaged.empty())) {
        std::string how = exitCode >= 0                  ? "exit code " + std::to_string(exitCode)
                          : ended && WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                                         : "no end";
        ErrorSet(err, "%s ended (%s)%s%s", kJudge, how.c_str(), said.last.empty() ? "" : ": ", said.last.c_str());
    } else if (said.saved == 0) {
        ErrorSet(err, "no packet lies in that range%s", filterText && filterText[0] ? " that the filter matches" : "");
    }
    if (err[0]) {
        unlink(temp.c_str());
        DEBUG_LOG("err,%s", err);
        return 0;
    }
    if (rename(temp.c_str(), out) != 0) {
        ErrorSet(err, "cannot write %s: %s", out, strerror(errno));
        unlink(temp.c_str());
        return 0;
    }
    *saved = said.saved;
    if (!said.cut.empty()) {
        snprintf(warning, kErrorLen, "the capture file was cut short (%s): the packets before are saved",
                 said.cut.c_str());
    } else if (!said.damaged.empty()) {
        snprintf(warning, kErrorLen, "the capture file is damaged (%s): the packets before are saved",
                 said.damaged.c_str());
    }
    return 1;
}
