// SPDX-License-Identifier: GPL-2.0-or-later
// rights.cpp - capabilities given up through the kernel's own calls.
#include "platform/rights.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

int RightsGiveUp() {
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capset, &header, none) != 0) return 0;
    __user_cap_data_struct now[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, now) != 0) return 0;
    for (const __user_cap_data_struct& d : now) {
        if (d.effective || d.permitted || d.inheritable) return 0;
    }
    return 1;
}
