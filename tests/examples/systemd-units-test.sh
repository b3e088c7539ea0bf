#!/bin/sh
# The example systemd units, templates for a user's instance, as systemd reads them:
# systemd-analyze verify finds no error and no warning, the path unit starts the service, and
# it watches the log that the sample settings name; the timer runs every minute for the
# alerts that AlertInterval held. The service's sandbox rates 4.0 or less in
# systemd-analyze security and still lets the run do its work. Their ExecStart names the
# installed program; here it is PROGRAM. Skipped (77) where systemd-analyze is missing, failed
# under CI=true.
#   systemd-units-test.sh EXAMPLES_DIR PROGRAM [VERIFY_OPTION...]
# scripts/check-deb runs it on the installed examples; VERIFY_OPTION defaults to --man=no
# (the manual page is installed only with the package).
set -u
examples=$1
program=$2
shift 2
[ $# -gt 0 ] || set -- --man=no
# shellcheck source-path=SCRIPTDIR source=../support/skip.sh
. "$(dirname "$0")/../support/skip.sh"
command -v systemd-analyze > /dev/null || skip "no systemd-analyze"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() { failures=$((failures + 1)); printf 'FAIL %s\n' "$*"; }

# The instance the README sets up, for an ordinary user (verify does not look the user up).
user=alice
for kind in service timer path; do
  cp "$examples/tesk-sysmsg@.$kind" "$work/tesk-sysmsg@$user.$kind" || fail "missing tesk-sysmsg@.$kind"
done
service=$work/tesk-sysmsg@$user.service
grep -qx 'ExecStart=tesk-sysmsg --headless' "$service" || fail "ExecStart is not the headless program"
sed -i "s|^ExecStart=tesk-sysmsg|ExecStart=$program|" "$service"
output=$(cd "$work" && systemd-analyze verify "$@" "./tesk-sysmsg@$user.service" "./tesk-sysmsg@$user.timer" \
  "./tesk-sysmsg@$user.path" 2>&1)
status=$?
[ $status -eq 0 ] || fail "systemd-analyze verify exited with $status"
[ -z "$output" ] || fail "systemd-analyze verify said: $output"

grep -qx 'Unit=tesk-sysmsg@%i.service' "$work/tesk-sysmsg@$user.path" || fail "the path unit does not start the service"
log=$(sed -n 's/^LogFile=//p' "$examples/TeskSysMessage.INI.sample")
grep -qx "PathModified=$log" "$work/tesk-sysmsg@$user.path" || fail "the path unit does not watch $log"

# A hold of AlertInterval ends on a whole minute; when the log has gone quiet, the timer's run
# then sends the held alert: every minute, on the minute.
timer=$work/tesk-sysmsg@$user.timer
calendar=$(sed -n 's/^OnCalendar=//p' "$timer")
systemd-analyze calendar "$calendar" 2>/dev/null | grep -qx ' *Normalized form: \*-\*-\* \*:\*:00' ||
  fail "the timer does not run every minute on the minute (OnCalendar=$calendar)"
grep -qx 'AccuracySec=1s' "$timer" || fail "the timer's runs may slip (AccuracySec= is not 1s)"
# The path unit and the sample settings recommend AlertInterval=5 beside it.
grep -q 'AlertInterval=5' "$work/tesk-sysmsg@$user.path" || fail "the path unit does not recommend AlertInterval=5"
grep -qx 'AlertInterval=5' "$examples/TeskSysMessage.INI.sample" || fail "the sample settings do not set AlertInterval=5"

# The sandbox: 4.0 or less ("--threshold" counts tenths).
rating=$(cd "$work" && systemd-analyze security --offline=yes --threshold=40 "./tesk-sysmsg@$user.service" 2>&1)
status=$?
level=$(printf '%s\n' "$rating" | sed -n 's/.*Overall exposure level for [^:]*: *//p')
[ $status -eq 0 ] || fail "systemd-analyze security rates the service ${level:-?}, over 4.0: $(printf '%s\n' "$rating" | tail -3)"
[ -n "$level" ] && echo "systemd-analyze security: $level"
# What the run needs inside it: to run as the user, its settings and outbox writable, the
# mail servers and push services over both IP versions and the local resolver, the journal,
# and what ExtCommand started left to finish. No user namespace: in one, root's files belong
# to "nobody", and the settings reached through them would not be trusted.
value() { sed -n "s/^$1=//p" "$service"; }
families=$(value RestrictAddressFamilies)
for family in AF_UNIX AF_INET AF_INET6; do
  [ -z "$families" ] || printf '%s\n' "$families" | grep -qw -- "$family" || fail "RestrictAddressFamilies= leaves out $family"
done
[ -z "$(value PrivateNetwork | grep -v '^no$')" ] || fail "PrivateNetwork= cuts the mail servers off"
[ -z "$(value IPAddressDeny)" ] || fail "IPAddressDeny= cuts mail servers off"
[ "$(value User)" = %i ] || fail "the run is not the user's (User=%i)"
value ReadWritePaths | grep -q '/home/%i/\.config/tesk-sysmsg\b' || fail "~/.config/tesk-sysmsg is not writable (ReadWritePaths=)"
[ -z "$(value PrivateUsers | grep -v '^no$')" ] || fail "PrivateUsers= hides who owns the settings file's folders"
[ "$(value KillMode)" = process ] || fail "the end of the run stops what ExtCommand started (KillMode=)"
[ "$(value StandardError)" = journal ] || fail "standard error does not go to the journal"
# Exit status 75, a mail left in the outbox, marks the unit failed and is never restarted.
value RestartPreventExitStatus | grep -qw 75 || fail "RestartPreventExitStatus= leaves out 75"
value RestartPreventExitStatus | grep -qw 78 || fail "RestartPreventExitStatus= leaves out 78"
value SuccessExitStatus | grep -qw 75 && fail "SuccessExitStatus= hides a mail left in the outbox"

[ $failures -eq 0 ] && echo "systemd units: verified"
[ $failures -eq 0 ]
