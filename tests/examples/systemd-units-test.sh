#!/bin/sh
# The example systemd units as systemd reads them: systemd-analyze verify finds no error and
# no warning, the path unit starts the service, and it watches the log that the sample
# settings name. Their ExecStart names the installed program; here it is the built one.
# Skipped (77) where systemd-analyze is missing.
#   systemd-units-test.sh SOURCE_DIR PROGRAM
set -u
examples="$1/examples"
program=$2
command -v systemd-analyze > /dev/null || { echo "no systemd-analyze: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() { failures=$((failures + 1)); printf 'FAIL %s\n' "$*"; }

units="tesk-sysmsg.service tesk-sysmsg.timer tesk-sysmsg.path"
for unit in $units; do cp "$examples/$unit" "$work/" || fail "missing $unit"; done
grep -qx 'ExecStart=tesk-sysmsg --headless' "$work/tesk-sysmsg.service" || fail "ExecStart is not the headless program"
sed -i "s|^ExecStart=tesk-sysmsg|ExecStart=$program|" "$work/tesk-sysmsg.service"
# --man=no: the manual page is installed only with the package.
output=$(cd "$work" && systemd-analyze verify --man=no ./tesk-sysmsg.service ./tesk-sysmsg.timer ./tesk-sysmsg.path 2>&1)
status=$?
[ $status -eq 0 ] || fail "systemd-analyze verify exited with $status"
[ -z "$output" ] || fail "systemd-analyze verify said: $output"

grep -qx 'Unit=tesk-sysmsg.service' "$work/tesk-sysmsg.path" || fail "the path unit does not start the service"
log=$(sed -n 's/^LogFile=//p' "$examples/TeskSysMessage.INI.sample")
grep -qx "PathModified=$log" "$work/tesk-sysmsg.path" || fail "the path unit does not watch $log"

[ $failures -eq 0 ] && echo "systemd units: verified"
[ $failures -eq 0 ]
