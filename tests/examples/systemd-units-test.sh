#!/bin/sh
# The example systemd units as systemd reads them: systemd-analyze verify finds no error and
# no warning, the path unit starts the service, and it watches the log that the sample
# settings name. The service's sandbox rates 4.0 or less in systemd-analyze security and
# still lets the run do its work. Their ExecStart names the installed program; here it is
# PROGRAM. Skipped (77) where systemd-analyze is missing.
#   systemd-units-test.sh EXAMPLES_DIR PROGRAM [VERIFY_OPTION...]
# scripts/check-deb runs it on the installed examples; VERIFY_OPTION defaults to --man=no
# (the manual page is installed only with the package).
set -u
examples=$1
program=$2
shift 2
[ $# -gt 0 ] || set -- --man=no
command -v systemd-analyze > /dev/null || { echo "no systemd-analyze: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() { failures=$((failures + 1)); printf 'FAIL %s\n' "$*"; }

units="tesk-sysmsg.service tesk-sysmsg.timer tesk-sysmsg.path"
for unit in $units; do cp "$examples/$unit" "$work/" || fail "missing $unit"; done
service=$work/tesk-sysmsg.service
grep -qx 'ExecStart=tesk-sysmsg --headless' "$service" || fail "ExecStart is not the headless program"
sed -i "s|^ExecStart=tesk-sysmsg|ExecStart=$program|" "$service"
output=$(cd "$work" && systemd-analyze verify "$@" ./tesk-sysmsg.service ./tesk-sysmsg.timer ./tesk-sysmsg.path 2>&1)
status=$?
[ $status -eq 0 ] || fail "systemd-analyze verify exited with $status"
[ -z "$output" ] || fail "systemd-analyze verify said: $output"

grep -qx 'Unit=tesk-sysmsg.service' "$work/tesk-sysmsg.path" || fail "the path unit does not start the service"
log=$(sed -n 's/^LogFile=//p' "$examples/TeskSysMessage.INI.sample")
grep -qx "PathModified=$log" "$work/tesk-sysmsg.path" || fail "the path unit does not watch $log"

# The sandbox: 4.0 or less ("--threshold" counts tenths).
rating=$(cd "$work" && systemd-analyze security --offline=yes --threshold=40 ./tesk-sysmsg.service 2>&1)
status=$?
level=$(printf '%s\n' "$rating" | sed -n 's/.*Overall exposure level for tesk-sysmsg.service: *//p')
[ $status -eq 0 ] || fail "systemd-analyze security rates the service ${level:-?}, over 4.0: $(printf '%s\n' "$rating" | tail -3)"
[ -n "$level" ] && echo "systemd-analyze security: $level"
# What the run needs inside it: its settings and outbox writable, the mail servers and push
# services over both IP versions and the local resolver, the journal, and a user namespace,
# without which a user service gets none of the sandbox's mounts.
value() { sed -n "s/^$1=//p" "$service"; }
families=$(value RestrictAddressFamilies)
for family in AF_UNIX AF_INET AF_INET6; do
  [ -z "$families" ] || printf '%s\n' "$families" | grep -qw -- "$family" || fail "RestrictAddressFamilies= leaves out $family"
done
[ -z "$(value PrivateNetwork | grep -v '^no$')" ] || fail "PrivateNetwork= cuts the mail servers off"
[ -z "$(value IPAddressDeny)" ] || fail "IPAddressDeny= cuts mail servers off"
[ "$(value ConfigurationDirectory)" = tesk-sysmsg ] || fail "~/.config/tesk-sysmsg is not writable (ConfigurationDirectory=)"
[ "$(value PrivateUsers)" = yes ] || fail "PrivateUsers=yes missing"
[ "$(value StandardError)" = journal ] || fail "standard error does not go to the journal"
# Exit status 75, a mail left in the outbox, marks the unit failed and is never restarted.
value RestartPreventExitStatus | grep -qw 75 || fail "RestartPreventExitStatus= leaves out 75"
value SuccessExitStatus | grep -qw 75 && fail "SuccessExitStatus= hides a mail left in the outbox"

[ $failures -eq 0 ] && echo "systemd units: verified"
[ $failures -eq 0 ]
