#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Every C++ file of the tree is as clang-format (the .clang-format at the
# top) writes it. Prints each file that is not, with what would change, and
# exits 1; exits 0 when every file is formatted. `clang-format -i FILE`
# mends one.
# Usage: scripts/check-format.sh [SOURCE_DIR]
set -u
cd "${1:-$(dirname "$0")/..}" || exit 2
if ! command -v clang-format >/dev/null 2>&1; then
    echo "check-format: clang-format is not installed (Debian package clang-format)" >&2
    exit 1
fi
bad=0
for f in $(find . -path './build*' -prune -o -path './.*' -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print | sort); do
    if ! clang-format --style=file "$f" | cmp -s - "$f"; then
        echo "$f: not as clang-format writes it:" >&2
        clang-format --style=file "$f" | diff -u "$f" - | head -20 >&2
        bad=1
    fi
done
exit $bad
