// SPDX-License-Identifier: GPL-2.0-or-later
// childconsole.h - an outside tool run as a child process with its standard
// input on one pipe and its standard output and error joined on another, or
// (ChildConsoleNewApart) its standard error on a third.
//
// The child is started without a shell from an argument vector, in its own
// session, with only its three standard descriptors open. Every pipe end the
// parent keeps is close-on-exec, so no child holds another child's pipe.
//
// A descriptor another thread may be blocked on is never closed under it:
// an owner with a reader thread calls ChildConsoleKill, waits for the reader
// to see end of file and end, then ChildConsoleRelease.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include "platform/error.h"

struct ChildConsole {
    pid_t process;   // the child, 0 when there is none
    int input;       // parent's write end of the child's stdin; 0 when none
    int output;      // parent's read end of the child's stdout (and stderr when joined); 0 when none
    int status;      // parent's read end of the child's stderr when apart; 0 when joined or none
    int reaped;      // 1 once the child has been waited for (its pid is gone)
    int exitStatus;  // waitpid status once reaped
};

// Splits commandLine into arguments (blanks separate, double quotes group and
// are removed, nothing else is special) and starts the first argument as the
// program (looked up on PATH when it holds no '/'). console is zeroed on
// entry. Returns 1 with process, input and output set, or 0 with the record
// all zero, nothing left open and the system's reason in err ("No such file
// or directory", "Permission denied", ...). UI thread (or the offline reader
// thread).
int ChildConsoleNew(const char* commandLine, ChildConsole* console, char* err);

// The same with the arguments given (argv[0] the program, nullptr-terminated);
// commandLine is used only for the log lines.
int ChildConsoleNewArgv(const char* commandLine, const char* const* argv, ChildConsole* console, char* err);

// The same with the child's standard error on a pipe of its own (status),
// for a tool whose standard output carries data and whose standard error
// its word.
int ChildConsoleNewApart(const char* commandLine, const char* const* argv, ChildConsole* console, char* err);

// Kills the child (SIGKILL) and reaps it, leaving the pipes open: a thread
// blocked reading output then sees end of file. Returns 1 when there was no
// child or it is dead and reaped, 0 when the kill failed.
int ChildConsoleKill(ChildConsole* console);

// Sends SIGKILL to the child and its process group without reaping it, so
// that its pid stays its own until the owner's ChildConsoleKill or Release.
// Any thread (the packet source stops a child that takes nothing).
void ChildConsoleTerminate(const ChildConsole* console);

// Waits up to waitMs for the child to end without reaping it (the owner
// still does) and fills *status with its wait status. Returns 1, or 0 when
// it has not ended in time or was reaped already. The child's reader thread,
// after its end of file.
int ChildConsoleEndStatus(const ChildConsole* console, int waitMs, int* status);

// Non-zero when the child has ended by itself (reaps it without blocking).
int ChildConsoleExited(ChildConsole* console);

// Makes writes to the child's input return at once when its pipe is full,
// so that ChildConsoleWriteAll can bound its wait. Returns 1, or 0 (logged).
int ChildConsoleInputNonBlocking(const ChildConsole* console);

// Writes parts[0..count) whole to the child's input (a non-blocking one),
// continuing after partial writes and waiting for room as long as the child
// takes something at least every stallMs. Returns 0, ETIMEDOUT when it took
// nothing for that long, or the errno of the failed write (EPIPE: the child
// has gone). The one thread that writes to this child.
int ChildConsoleWriteAll(const ChildConsole* console, const struct iovec* parts, int count, int stallMs);

// Reads the child's output to its end, handing each line (without its LF)
// to hear(context, line, length) while hear returns 1. A line that grows
// past lineMax bytes is dropped and reading goes on; hear(context, nullptr,
// 0) says so. Returns 1 at the end of the output, 0 when hear stopped it.
// The child's reader thread.
int ChildConsoleReadLines(const ChildConsole* console, size_t lineMax,
                          int (*hear)(void* context, const char* line, size_t length), void* context);

// Kills and reaps the child if still there, closes every non-zero
// descriptor and zeroes the record. Returns 1 when there was no child or it
// was terminated, 0 when termination failed. Harmless on an all-zero record.
int ChildConsoleRelease(ChildConsole* console);
