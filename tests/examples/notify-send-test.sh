#!/bin/sh
# examples/tesk-notify-send against a stand-in notify-send that records its arguments.
#   notify-send-test.sh SOURCE_DIR
set -u
script="$1/examples/tesk-notify-send"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/home"
cat > "$work/bin/notify-send" <<'STUB'
#!/bin/sh
for a in "$@"; do printf '%s\n' "$a"; done > "$NOTIFY_RECORD"
STUB
chmod 755 "$work/bin/notify-send"

failures=0 passes=0
# check NAME EXPECTED_URGENCY EXPECTED_BODY [VAR=value ...]
check() {
  name=$1 urgency=$2 body=$3
  shift 3
  rm -f "$work/record"
  env -i PATH="$work/bin:/usr/bin:/bin" HOME="$work/home" NOTIFY_RECORD="$work/record" "$@" "$script"
  got=$(cat "$work/record" 2>/dev/null)
  want=$(printf '%s\n' "--app-name=Tesk System Message Alert" "--icon=tesk-sysmsg" "--urgency=$urgency" "--" \
    "Tesk alert, priority $(printf '%s' "$*" | sed -n 's/.*TESK_MAX_PRIORITY=\([^ ]*\).*/\1/p')" "$body")
  if [ "$got" = "$want" ]; then
    passes=$((passes + 1))
  else
    failures=$((failures + 1))
    printf 'FAIL %s\n--- want\n%s\n--- got\n%s\n' "$name" "$want" "$got"
  fi
}

settings() { mkdir -p "$work/home/.config/tesk-sysmsg"; printf '%b' "$1" > "$work/home/.config/tesk-sysmsg/TeskSysMessage.INI"; }

check "env threshold reached" critical "Disk full" TESK_NOTIFY_CRITICAL=5 TESK_MAX_PRIORITY=5 TESK_MATCHED_MESSAGE="Disk full"
check "env threshold not reached" normal "Disk full" TESK_NOTIFY_CRITICAL=5 TESK_MAX_PRIORITY=4 TESK_MATCHED_MESSAGE="Disk full"
check "no settings: every alert critical" critical "x" TESK_MAX_PRIORITY=0 TESK_MATCHED_MESSAGE=x

settings '[Other]\nMinPriStay=1\n[ settings ]\r\n minpristay = 0x7 \r\nMinPriStay=1\n'
check "hex MinPriStay from the settings file" critical "m" TESK_MAX_PRIORITY=7 TESK_MATCHED_MESSAGE=m
check "below MinPriStay" normal "m" TESK_MAX_PRIORITY=6 TESK_MATCHED_MESSAGE=m
check "the environment wins over the file" critical "m" TESK_NOTIFY_CRITICAL=-2 TESK_MAX_PRIORITY=-1 TESK_MATCHED_MESSAGE=m

settings '[Settings]\nMinPriStay=$(touch '"$work"'/pwned)\n'
check "a threshold that is no integer counts as 0" critical "m" TESK_MAX_PRIORITY=0 TESK_MATCHED_MESSAGE=m
[ -e "$work/pwned" ] && { failures=$((failures + 1)); echo "FAIL the settings value was run"; }

settings '[Settings]\nMinPriStay=$10\n'
check "dollar hex, markup shown as text" normal "-&lt;b&gt;a &amp; b&lt;/b&gt;" TESK_MAX_PRIORITY=15 "TESK_MATCHED_MESSAGE=-<b>a & b</b>"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
