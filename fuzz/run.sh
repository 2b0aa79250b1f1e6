#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs every fuzz target of a LUMO_SANITIZE=fuzzer build for SECONDS each,
# from its kept corpus (fuzz/corpus/TARGET) and the first seeds
# (fuzz/seeds.sh), then merges what it found into the corpus (-merge=1: the
# smallest set of inputs that covers as much). An input that makes a target
# fail is kept in fuzz/findings/ and the run exits 1: mend the fault, then
# copy the input into fuzz/regress/TARGET/ (never merged away) so that
# `make test` replays it for good.
# Usage: fuzz/run.sh FUZZ_BUILD_DIR NORMAL_BIN_DIR SECONDS [TARGET...]
set -u
build=$1
bin=$2
seconds=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
targets=${*:-"fs settings judgelines rawsharklines helperstream capfile judgestream talkerlines"}
"$here/seeds.sh" "$bin" > /dev/null || exit 1
mkdir -p "$here/findings"
failed=0
for t in $targets; do
    exe=$build/fuzz/${t}_fuzz
    corpus=$here/corpus/$t
    work=$(mktemp -d)
    mkdir -p "$corpus" "$here/regress/$t"
    # a capture file goes through a judge process: seconds per input at most
    timeout=10
    [ "$t" = capfile ] && timeout=30
    log=$(mktemp)
    "$exe" -max_total_time="$seconds" -timeout=$timeout -rss_limit_mb=4096 -max_len=65536 \
        -artifact_prefix="$here/findings/$t-" -print_final_stats=1 "$work" "$corpus" "$here/seeds/$t" "$here/regress/$t" > "$log" 2>&1
    rc=$?
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
    mkdir "$work/merged"
    "$exe" -merge=1 -timeout=$timeout -max_len=65536 "$work/merged" "$corpus" "$work" "$here/seeds/$t" > /dev/null 2>&1 &&
        rm -rf "$corpus" && cp -r "$work/merged" "$corpus"
    echo "fuzz: $t: ${runs:-?} runs in $seconds s, corpus $(ls "$corpus" | wc -l) inputs, exit $rc"
    if [ $rc -ne 0 ]; then
        failed=1
        grep -E 'ERROR|SUMMARY|==[0-9]+==|abort|Test unit written' "$log" | head -20
    fi
    rm -rf "$work" "$log"
done
exit $failed
