#!/usr/bin/env bash
# The bash completion as bash-completion runs it: after "-" the options that --help lists,
# after --settings= and for the log the file names. Skipped (77) without bash-completion, failed
# under CI=true.
#   bash-completion-test.sh COMPLETION_FILE PROGRAM
set -u
completion=$1
program=$2
# shellcheck source-path=SCRIPTDIR source=../support/skip.sh
source "$(dirname "$0")/../support/skip.sh"
framework=/usr/share/bash-completion/bash_completion
[[ -r $framework ]] || skip "no bash-completion"
# shellcheck source=/dev/null
source "$framework"
# shellcheck source=/dev/null
source "$completion"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir conf
: > conf/site.ini
: > conf/second.ini
: > teskvumsgs.log

failures=0
fail() { failures=$((failures + 1)); printf 'FAIL %s\n' "$*"; }

# complete LINE: the replies for the command line LINE with the cursor at its end, one a line,
# sorted; the words split as readline splits them (at "=" too).
complete_line() {
  COMP_LINE=$1
  COMP_POINT=${#COMP_LINE}
  local IFS=$' \t\n'
  local line=${COMP_LINE//=/ = }
  read -ra COMP_WORDS <<< "$line"
  [[ $COMP_LINE == *[\ =] ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  complete -p tesk-sysmsg > /dev/null 2>&1 || return 1
  _tesk_sysmsg tesk-sysmsg "$cur" "$prev"
  printf '%s\n' "${COMPREPLY[@]}" | sort
}

# The options as --help lists them: the words that start with "-" at the start of its lines,
# "--settings=PATH" as "--settings=".
expected=$("$program" --help | grep -oE '^  -[^ ]*(, [^ ]+)?' | tr ',' '\n' | sed -E 's/^ +//; s/=PATH$/=/' |
  grep '^-' | sort)
got=$(complete_line "tesk-sysmsg -")
[[ $got == "$expected" ]] || fail "options: got [$got], --help lists [$expected]"
got=$(complete_line "tesk-sysmsg --he")
[[ $got == $'--headless\n--help' ]] || fail "--he: got [$got]"
got=$(complete_line "tesk-sysmsg --headless --settings=conf/si")
[[ $got == conf/site.ini ]] || fail "--settings=conf/si: got [$got]"
got=$(complete_line "tesk-sysmsg --settings=conf/")
[[ $got == $'conf/second.ini\nconf/site.ini' ]] || fail "--settings=conf/: got [$got]"
got=$(complete_line "tesk-sysmsg --headless tesk")
[[ $got == teskvumsgs.log ]] || fail "the log: got [$got]"
got=$(complete_line "tesk-sysmsg --settings=conf/site.ini ")
[[ $got == $'conf\nteskvumsgs.log' ]] || fail "the log after --settings: got [$got]"

((failures == 0)) && echo "bash completion: checked"
((failures == 0))
