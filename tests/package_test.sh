#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The Debian package end to end (root): made from this build with cpack,
# accepted by lintian, installed with apt (twice: the second changes
# nothing), with the capture rights on lumo_capture alone (root:lumo 0750);
# the installed lumo_offline exports a capture as a user outside the group
# and keeps its settings in that user's folder; the installed lumo
# --headless counts on lo, through /metrics, exactly what was sent, run by a
# member of the group lumo; a reinstall keeps the group and the user's
# settings; a purge, with the group still having a member, leaves nothing.
# Exits 77 (skipped) with the reason where it cannot run.
# Usage: tests/package_test.sh BUILD_DIR
set -u
build=$(cd "$1" && pwd)

skip() {
    echo "skipped: $*"
    exit 77
}
[ "$(id -u)" = 0 ] || skip "installing a package needs root"
for tool in cpack dpkg apt-get lintian setpriv getcap useradd; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is missing"
done
[ -x "$build/bin/lumo" ] || skip "lumo is not built in this run (no Qt side)"
if dpkg -s lumo >/dev/null 2>&1; then
    skip "a lumo package is installed on this machine already; the test would replace it"
fi

work=$(mktemp -d /tmp/lumo_package.XXXXXX)
chmod 0755 "$work"
member=lumo-test-member
cleanup() {
    [ -n "${lumo_pid:-}" ] && kill "$lumo_pid" 2>/dev/null
    DEBIAN_FRONTEND=noninteractive apt-get purge -y lumo >/dev/null 2>&1
    userdel "$member" >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}
apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -y -q "$@"; }

# ---------------------------------------------------------------- build, lint, install
(cd "$build" && cpack -G DEB -B "$work/pkg") >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/pkg/lumo_*.deb)
lintian --fail-on error "$deb" || fail "lintian reports errors"
apt_get install "$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "apt-get install failed"; }
apt_get install "$deb" >"$work/install2.log" 2>&1 || fail "a second install failed"
grep -q "is already the newest version" "$work/install2.log" || fail "a second install changed something"

# ---------------------------------------------------------------- rights
helper=/usr/libexec/lumo/lumo_capture
[ "$(stat -c '%U:%G %a' "$helper")" = "root:lumo 750" ] || fail "$helper is $(stat -c '%U:%G %a' "$helper")"
getcap "$helper" | grep -q "cap_net_admin,cap_net_raw=eip" || fail "$helper lacks its capabilities: $(getcap "$helper")"
others=$(dpkg -L lumo | while read -r f; do [ -f "$f" ] && [ "$f" != "$helper" ] && getcap "$f"; done)
[ -z "$others" ] || fail "other installed files hold capabilities: $others"
gid=$(getent group lumo | cut -d: -f3)
[ -n "$gid" ] || fail "no group lumo"

# ---------------------------------------------------------------- lumo_offline as a user outside the group
mkdir -p "$work/nobody"
chown 65534:65534 "$work/nobody"
"$build/bin/capgen" --packets 300 "$work/c.pcap" >/dev/null 2>&1 || fail "capgen failed"
chmod 0644 "$work/c.pcap"
setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$work/nobody" LUMO_HOME= \
    /usr/bin/lumo_offline --export-csv "$work/nobody/out.csv" "$work/c.pcap" || fail "lumo_offline's export failed"
rows=$(awk -F, 'NR > 1 { n += $2 } END { print n + 0 }' "$work/nobody/out.csv")
[ "$rows" = 300 ] || fail "lumo_offline counted $rows packets of 300"
ls /usr/bin/*.ini /usr/libexec/lumo/*.ini >/dev/null 2>&1 && fail "settings written beside the programs"

# ---------------------------------------------------------------- lumo --headless as a member of the group
useradd --no-create-home --gid nogroup --groups lumo --shell /usr/sbin/nologin "$member" || fail "useradd failed"
home="$work/member"
mkdir -p "$home/.config/lumo"
printf '[Lumo]\none_pass=1\n' >"$home/.config/lumo/lumo.ini"
chown -R "$member" "$home"
port=$((40000 + $$ % 10000))
metrics=$((port + 1))
# nothing listens on the port: the ICMP errors that quote the datagrams are left out
printf '"udp.dstport == %d && !icmp",packet,,\r\n' "$port" >"$work/set.fs"
chmod 0644 "$work/set.fs"
scrape() {
    exec 3<>/dev/tcp/127.0.0.1/"$metrics" || return 1
    printf 'GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' >&3
    cat <&3
    exec 3<&-
}
value() { scrape 2>/dev/null | awk -v name="$1" 'index($0, name) == 1 { print $NF }' | head -n 1; }
setpriv --reuid="$member" --regid=nogroup --init-groups env HOME="$home" LUMO_HOME= \
    /usr/bin/lumo --headless --interface lo --filter-set "$work/set.fs" --metrics "127.0.0.1:$metrics" \
    >"$work/lumo.out" 2>"$work/lumo.err" &
lumo_pid=$!
for _ in $(seq 200); do
    [ "$(value lumo_judge_up)" = 1 ] && break
    kill -0 "$lumo_pid" 2>/dev/null || { cat "$work/lumo.err"; fail "lumo --headless ended at start"; }
    sleep 0.1
done
[ "$(value lumo_judge_up)" = 1 ] || fail "lumo --headless did not come up: $(cat "$work/lumo.err")"
for _ in $(seq 100); do printf 'x' >/dev/udp/127.0.0.1/"$port"; done
counted=""
for _ in $(seq 100); do
    counted=$(value 'lumo_packets_total{')
    [ "$counted" = 100 ] && break
    sleep 0.1
done
[ "$counted" = 100 ] || fail "the installed lumo counted $counted of 100 datagrams: $(cat "$work/lumo.err")"
kill -TERM "$lumo_pid"
wait "$lumo_pid" || fail "lumo --headless did not end cleanly: $(cat "$work/lumo.err")"
lumo_pid=""

# ---------------------------------------------------------------- reinstall keeps the group and the settings
apt_get install --reinstall "$deb" >"$work/install3.log" 2>&1 || fail "a reinstall failed"
[ "$(getent group lumo | cut -d: -f3)" = "$gid" ] || fail "the group changed on a reinstall"
grep -q "one_pass=1" "$home/.config/lumo/lumo.ini" || fail "a reinstall touched the user's settings"

# ---------------------------------------------------------------- purge leaves nothing
files=$(dpkg -L lumo | while read -r f; do [ -f "$f" ] && echo "$f"; done)
apt_get purge lumo >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "purge failed"; }
for f in $files; do [ -e "$f" ] && fail "$f is left after the purge"; done
getent group lumo >/dev/null && fail "the group lumo is left after the purge"
getent passwd lumo >/dev/null && fail "the user lumo is left after the purge"
for d in /etc/lumo /var/lib/lumo /usr/libexec/lumo /usr/share/lumo; do
    [ -e "$d" ] && fail "$d is left after the purge"
done
echo "the package made, linted, installed, used and purged"
exit 0
