#!/usr/bin/env bash
# Every command that erases a drive, run as a script would run it: without
# --yes and without a terminal it is refused (status 2, the message names
# --yes) and the drive stays the same byte for byte; on a terminal it asks,
# and a "no" leaves the drive as it was; with --yes it runs.
#   erase_prompt_test.sh SOURCE_DIR   (TRENNIC_TOOL: the tool to run)
set -euo pipefail
src=$1
tool=${TRENNIC_TOOL:?}
work=$(mktemp -d /tmp/trennic-erase-XXXXXX)
trap 'rm -rf "$work"' EXIT
# The older family reads its catalogue and images from the current folder.
cp -r "$src/data/FlashList" "$src/data/CodeBank" "$work/"
cd "$work"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# What is on the drives: every file the virtual drives keep and the journals
# (not their locks, nor the history of runs, which records the refusal).
state() { (cd "$1" && find . -path ./locks -prune -o -type f ! -name lock ! -name 'history.sqlite*' -print0 | sort -z |
  xargs -0 sha256sum); }

host() {  # NAME ARGS...: a fresh virtual host
  rm -rf "$work/$1"
  "$tool" sim create "$work/$1" "${@:2}" >/dev/null
  settle "$1"
}
# A virtual drive fills in its state files the first time it is asked
# anything; a scan does that before the drive is looked at.
settle() { "$tool" --sim "$work/$1" scan >/dev/null; }

# NAME HOSTDIR ARGS...: refused without --yes, then declined on a terminal,
# then run with --yes.
check() {
  local name=$1 dir=$2
  shift 2
  local before out rc
  before=$(state "$dir")
  rc=0
  out=$("$tool" --sim "$dir" "$@" </dev/null 2>&1) || rc=$?
  [[ $rc == 2 ]] || fail "$name without --yes: status $rc, not 2: $out"
  [[ $out == *--yes* ]] || fail "$name without --yes: the message names no --yes: $out"
  [[ $out == *"nothing was written"* ]] || fail "$name without --yes: $out"
  [[ $(state "$dir") == "$before" ]] || fail "$name without --yes changed the drive"

  if command -v script >/dev/null; then
    rc=0
    out=$(printf 'no\n' | script -qec "$(printf '%q ' "$tool" --sim "$dir" "$@")" /dev/null) ||
      rc=$?
    [[ $out == *"Type yes to go on"* ]] || fail "$name on a terminal did not ask: $out"
    [[ $rc == 1 ]] || fail "$name answered no: status $rc, not 1: $out"
    [[ $(state "$dir") == "$before" ]] || fail "$name answered no changed the drive"
  fi

  rc=0
  out=$("$tool" --sim "$dir" "$@" --yes </dev/null 2>&1) || rc=$?
  [[ $rc == 0 ]] || fail "$name --yes: status $rc: $out"
  [[ $out == *"drive E: (\\\\.\\E:) "* ]] || fail "$name --yes: no line names the drive: $out"
  [[ $(state "$dir") != "$before" ]] || fail "$name --yes left the drive as it was"
  echo "ok: $name"
}

host recovery --from "$src/data/hosts/recovery-demo.json"
check recover "$work/recovery" recover --codebank "$src/data"
host formatted --capacity 131072
check format "$work/formatted" format E
host verified --capacity 131072
check verify "$work/verified" verify E --quick
host older --from "$src/data/hosts/older-demo.json"
check "older llf" "$work/older" older llf E --part VN08G1A-DEMO --bank 2806E
host key --letter E --chip 0x16031109 --capacity 600064
check "key format" "$work/key" key format E data=100

# Two drives and none named: which one is not guessed.
host two --from "$src/data/hosts/recovery-demo.json"
"$tool" sim add "$work/two" --letter F >/dev/null
settle two
before=$(state "$work/two")
rc=0
out=$("$tool" --sim "$work/two" recover --codebank "$src/data" </dev/null 2>&1) || rc=$?
[[ $rc == 2 && $out == *"--drive"* ]] || fail "recover of one of two drives: status $rc: $out"
rc=0
out=$("$tool" --sim "$work/two" recover --all --codebank "$src/data" </dev/null 2>&1) || rc=$?
[[ $rc == 2 && $out == *"--yes"* ]] || fail "recover --all without --yes: status $rc: $out"
[[ $(state "$work/two") == "$before" ]] || fail "a refused recover changed a drive"
if command -v script >/dev/null; then
  out=$(printf 'F\nno\n' | script -qec "$(printf '%q ' "$tool" --sim "$work/two" recover \
    --codebank "$src/data")" /dev/null) || true
  [[ $out == *"Which drive (E:, F:)?"* && $out == *"This erases F: "* ]] ||
    fail "recover did not ask which drive, or erased another: $out"
  [[ $(state "$work/two") == "$before" ]] || fail "a declined recover changed a drive"
fi
echo "ok: recover with two drives"

((failures == 0)) || exit 1
