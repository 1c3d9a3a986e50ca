#!/usr/bin/env bash
# Prints the path of a Debian 11 root with pulseaudio, systemd and python3 (for Ansible), made
# once with mmdebstrap (about a minute) in CACHE, or exits 77 saying why it cannot be made.
#   debian11_root.sh CACHE
set -uo pipefail
cache=$1
skip() { echo "SKIP: $*"; exit 77; }
command -v mmdebstrap >/dev/null || skip "mmdebstrap is not installed"
root=$cache/bullseye-pulseaudio-python3
mkdir -p "$cache"
# Made whole or not at all, by one test at a time: under another name, renamed once complete.
exec 9>"$cache/lock"
flock 9
if [ ! -d "$root" ]; then
    rm -rf "$root.new" "$cache/bullseye-pulseaudio" # the same without python3, as earlier tests made it
    mirror=$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources 2>/dev/null)
    mirror=${mirror:-$(awk '/^deb / { print $2; exit }' /etc/apt/sources.list 2>/dev/null)}
    mmdebstrap --variant=apt --aptopt='Acquire::Check-Valid-Until "false"' \
        --include=pulseaudio,systemd,python3 bullseye "$root.new" "deb $mirror bullseye main" \
        >"$cache/mmdebstrap.log" 2>&1 && mv "$root.new" "$root" ||
        skip "no Debian 11 root with pulseaudio could be made here ($cache/mmdebstrap.log)"
fi
echo "$root"
