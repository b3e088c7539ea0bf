# shellcheck shell=sh
# Sourced by the shell tests, in sh and in bash; the rule of TESK_SKIP_UNLESS (tests/support/Skip.h).
# skip REASON: the machine lacks what the test needs, so the test is skipped (exit 77, CTest's
# SKIP_RETURN_CODE). Under CI=true, where the machine has all of it, the test fails instead.
skip() {
  if [ "${CI:-}" = true ]; then
    echo "CI=true must not skip: $1"
    exit 1
  fi
  echo "$1: skipped"
  exit 77
}
