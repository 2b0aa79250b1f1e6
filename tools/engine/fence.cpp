// SPDX-License-Identifier: GPL-2.0-or-later
// fence.cpp - no_new_privs and an allow-list seccomp filter (libseccomp).
#include "tools/engine/fence.h"

#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// What a judge or a checker does once started: its pipes, memory, time,
// its own threads and signals, and the end.
const int kAllowed[] = {
    SCMP_SYS(read),
    SCMP_SYS(readv),
    SCMP_SYS(pread64),
    SCMP_SYS(preadv),
    SCMP_SYS(write),
    SCMP_SYS(writev),
    SCMP_SYS(poll),
    SCMP_SYS(ppoll),
    SCMP_SYS(select),
    SCMP_SYS(pselect6),
    SCMP_SYS(close),
    SCMP_SYS(lseek),
    SCMP_SYS(fstat),
    SCMP_SYS(newfstatat),
    SCMP_SYS(stat),
    SCMP_SYS(lstat),
    SCMP_SYS(statx),
    SCMP_SYS(fstatfs),
    SCMP_SYS(access),
    SCMP_SYS(faccessat),
    SCMP_SYS(faccessat2),
    SCMP_SYS(readlink),
    SCMP_SYS(readlinkat),
    SCMP_SYS(getdents64),
    SCMP_SYS(getcwd),
    SCMP_SYS(dup),
    SCMP_SYS(fcntl),
    SCMP_SYS(brk),
    SCMP_SYS(mmap),
    SCMP_SYS(munmap),
    SCMP_SYS(mremap),
    SCMP_SYS(mprotect),
    SCMP_SYS(madvise),
    SCMP_SYS(futex),
    SCMP_SYS(set_robust_list),
    SCMP_SYS(get_robust_list),
    SCMP_SYS(rseq),
    SCMP_SYS(set_tid_address),
    SCMP_SYS(sched_yield),
    SCMP_SYS(sched_getaffinity),
    SCMP_SYS(getrandom),
    SCMP_SYS(clock_gettime),
    SCMP_SYS(clock_getres),
    SCMP_SYS(gettimeofday),
    SCMP_SYS(time),
    SCMP_SYS(nanosleep),
    SCMP_SYS(clock_nanosleep),
    SCMP_SYS(getpid),
    SCMP_SYS(gettid),
    SCMP_SYS(getppid),
    SCMP_SYS(getuid),
    SCMP_SYS(geteuid),
    SCMP_SYS(getgid),
    SCMP_SYS(getegid),
    SCMP_SYS(getresuid),
    SCMP_SYS(getresgid),
    SCMP_SYS(uname),
    SCMP_SYS(getrlimit),
    SCMP_SYS(prlimit64),
    SCMP_SYS(getrusage),
    SCMP_SYS(sysinfo),
    SCMP_SYS(rt_sigaction),
    SCMP_SYS(rt_sigprocmask),
    SCMP_SYS(rt_sigreturn),
    SCMP_SYS(sigaltstack),
    SCMP_SYS(restart_syscall),
    SCMP_SYS(exit),
    SCMP_SYS(exit_group),
};

// What a sanitized build kills instead of an allow-list: AddressSanitizer's
// leak check at exit runs a traced helper whose calls an allow-list cannot
// foresee, so there the fence forbids the calls that matter and lets the
// rest through.
const int kForbiddenWhenSanitized[] = {
    SCMP_SYS(socket),    SCMP_SYS(socketpair), SCMP_SYS(connect),  SCMP_SYS(bind),      SCMP_SYS(listen),
    SCMP_SYS(accept),    SCMP_SYS(accept4),    SCMP_SYS(execve),   SCMP_SYS(execveat),  SCMP_SYS(fork),
    SCMP_SYS(vfork),     SCMP_SYS(creat),      SCMP_SYS(unlink),   SCMP_SYS(unlinkat),  SCMP_SYS(rename),
    SCMP_SYS(renameat),  SCMP_SYS(renameat2),  SCMP_SYS(mkdir),    SCMP_SYS(mkdirat),   SCMP_SYS(rmdir),
    SCMP_SYS(link),      SCMP_SYS(linkat),     SCMP_SYS(symlink),  SCMP_SYS(symlinkat), SCMP_SYS(chmod),
    SCMP_SYS(fchmod),    SCMP_SYS(fchmodat),   SCMP_SYS(chown),    SCMP_SYS(fchown),    SCMP_SYS(fchownat),
    SCMP_SYS(truncate),  SCMP_SYS(mount),      SCMP_SYS(umount2),  SCMP_SYS(setuid),    SCMP_SYS(setgid),
    SCMP_SYS(setresuid), SCMP_SYS(setresgid),  SCMP_SYS(setreuid), SCMP_SYS(setregid),  SCMP_SYS(capset),
    SCMP_SYS(openat2),
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Files open for reading only: no write access, no creation, no truncation.
constexpr scmp_datum_t kWriting = O_ACCMODE | O_CREAT | O_TRUNC | O_TMPFILE;

int BuildAllowList(scmp_filter_ctx ctx) {
    for (int call : kAllowed) {
        if (seccomp_rule_add(ctx, SCMP_ACT_ALLOW, call, 0) != 0) return 0;
    }
    if (seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(openat), 1, SCMP_A2(SCMP_CMP_MASKED_EQ, kWriting, 0)) != 0 ||
        seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(open), 1, SCMP_A1(SCMP_CMP_MASKED_EQ, kWriting, 0)) != 0) {
        return 0;
    }
    // Threads, not processes: clone with CLONE_THREAD; clone3, whose flags
    // a filter cannot read, answers "not there", so the C library falls
    // back to clone.
    if (seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(clone), 1,
                         SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD)) != 0 ||
        seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) != 0) {
        return 0;
    }
    // Signals to itself only (abort, a thread's own).
    const scmp_datum_t self = static_cast<scmp_datum_t>(getpid());
    if (seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1, SCMP_A0(SCMP_CMP_EQ, self)) != 0 ||
        seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(kill), 1, SCMP_A0(SCMP_CMP_EQ, self)) != 0) {
        return 0;
    }
    // A thread names itself.
    return seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(prctl), 1, SCMP_A0(SCMP_CMP_EQ, PR_SET_NAME)) == 0;
}

int BuildForbidList(scmp_filter_ctx ctx) {
    for (int call : kForbiddenWhenSanitized) {
        if (seccomp_rule_add(ctx, SCMP_ACT_KILL_PROCESS, call, 0) != 0) return 0;
    }
    // Any of the writing flags kills an open.
    for (scmp_datum_t flag : {scmp_datum_t{O_WRONLY}, scmp_datum_t{O_RDWR}, scmp_datum_t{O_CREAT},
                              scmp_datum_t{O_TRUNC}, scmp_datum_t{O_TMPFILE}}) {
        if (seccomp_rule_add(ctx, SCMP_ACT_KILL_PROCESS, SCMP_SYS(openat), 1,
                             SCMP_A2(SCMP_CMP_MASKED_EQ, flag, flag)) != 0 ||
            seccomp_rule_add(ctx, SCMP_ACT_KILL_PROCESS, SCMP_SYS(open), 1, SCMP_A1(SCMP_CMP_MASKED_EQ, flag, flag)) !=
                0) {
            return 0;
        }
    }
    return 1;
}

}  // namespace

int EngineFence() {
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return 0;
    scmp_filter_ctx ctx = seccomp_init(kSanitized ? SCMP_ACT_ALLOW : SCMP_ACT_KILL_PROCESS);
    if (!ctx) return 0;
    // every thread of the process, the library's own included
    int ok = seccomp_attr_set(ctx, SCMP_FLTATR_CTL_TSYNC, 1) == 0 &&
             (kSanitized ? BuildForbidList(ctx) : BuildAllowList(ctx)) && seccomp_load(ctx) == 0;
    seccomp_release(ctx);
    return ok;
}

void EngineFenceTest() {
    const char* test = getenv("LUMO_FENCE_TEST");
    if (!test) return;
    if (strcmp(test, "write") == 0) {
        int fd = open("/tmp/lumo_fence_test", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) close(fd);
    } else if (strcmp(test, "socket") == 0) {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        if (fd >= 0) close(fd);
    }
}
