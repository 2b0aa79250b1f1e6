// SPDX-License-Identifier: GPL-2.0-or-later
// fence.h - the fence a tool that dissects untrusted packets puts up once
// it has started (libraries loaded, preferences read, its file open): no
// new privileges, and a seccomp filter that lets through what judging
// needs and kills the process on any other system call.
//
// Let through: reading and writing the descriptors it holds, opening files
// for reading only, memory, time, signals to itself, threads (clone with
// CLONE_THREAD), ending. Killed on: opening a file for writing, creating
// or removing files, sockets, exec, fork, ptrace, changes of ids or
// rights, mounts, and everything else. A build with AddressSanitizer kills
// those named calls and lets the rest through, since its leak check at exit
// runs a traced helper whose calls no allow-list can foresee.
#pragma once

// Fences every thread of the process in, for good. Returns 1, or 0 when the
// kernel or the library refused (the process then runs unfenced; the
// caller decides). Call once.
int EngineFence();

// Tests only: when the environment holds LUMO_FENCE_TEST=write or =socket,
// makes that forbidden call, which the fence answers by killing the
// process. Does nothing otherwise.
void EngineFenceTest();
