#!/usr/bin/env bash
# Checks the tree against the repo's .clang-format, the house's include rules
# (tools/check_includes.py) and .clang-tidy, and exits nonzero on any finding.
# Formatting covers every source, tests included; clang-tidy covers the kit,
# the tool and the window (tests too with --tests). --format-only stops after
# the two quick checks, formatting and includes.
#
#   tools/lint.sh [--tests] [--format-only] [FILE...]
#
# With FILEs only those are checked. LINT_BUILD_DIR (default build-lint) holds
# the compile database; TRENNIC_BUILD_GUI=OFF leaves the window out.
set -euo pipefail
cd "$(dirname "$0")/.."

tidy_tests=0
format_only=0
files=()
for arg in "$@"; do
  case "$arg" in
    --tests) tidy_tests=1 ;;
    --format-only) format_only=1 ;;
    -h|--help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "lint: unknown option $arg" >&2; exit 2 ;;
    *) files+=("$arg") ;;
  esac
done

pick() { command -v "$1-14" 2>/dev/null || command -v "$1" 2>/dev/null || { echo "lint: $1 not found" >&2; exit 2; }; }
clang_format=$(pick clang-format)
clang_tidy=$(pick clang-tidy)
jobs=$(nproc)

kit_dirs=(platform channel device secure engine format older key sim backends frontend app cli)
all_dirs=("${kit_dirs[@]}" include tests bench fuzz cmake)

if ((${#files[@]} == 0)); then
  mapfile -t files < <(find "${all_dirs[@]}" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) \
                         2>/dev/null | sort)
fi

status=0

echo "== clang-format"
if ! printf '%s\0' "${files[@]}" | xargs -0 -r "$clang_format" --dry-run -Werror; then
  status=1
fi
echo "== includes"
python3 tools/check_includes.py . || status=1
((format_only)) && exit "$status"

# Only translation units go to clang-tidy; headers are checked through them.
tidy_files=()
for f in "${files[@]}"; do
  [[ "$f" == *.cpp ]] || continue
  case "$f" in
    tests/*) ((tidy_tests)) && tidy_files+=("$f") ;;
    bench/*|fuzz/*|cmake/*) ;;
    *) tidy_files+=("$f") ;;
  esac
done

build=${LINT_BUILD_DIR:-build-lint}
echo "== compile database in $build"
cmake -S . -B "$build" -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DTRENNIC_BUILD_BENCH=OFF \
      -DTRENNIC_BUILD_GUI="${TRENNIC_BUILD_GUI:-ON}" >/dev/null
# Generated sources (moc) must exist before the window's files can be parsed.
mapfile -t autogen < <(ninja -C "$build" -t targets all | sed -n 's/^\([A-Za-z0-9_]*_autogen\): .*/\1/p' | sort -u)
if ((${#autogen[@]})); then
  ninja -C "$build" "${autogen[@]}" >/dev/null
fi

# A file missing from the database (a new file before cmake saw it, a folder not
# built in this configuration) would otherwise be parsed with guessed flags.
known=$(python3 -c 'import json,os,sys
for e in json.load(open(sys.argv[1])): print(os.path.relpath(os.path.join(e["directory"], e["file"])))' \
        "$build/compile_commands.json")
checked=()
for f in "${tidy_files[@]}"; do
  if grep -qxF "$f" <<<"$known"; then
    checked+=("$f")
  else
    echo "lint: $f is not in the compile database, not run through clang-tidy"
  fi
done

echo "== clang-tidy (${#checked[@]} files, $jobs at a time)"
if ((${#checked[@]})); then
  logs=$(mktemp -d)
  trap 'rm -rf "$logs"' EXIT
  export clang_tidy build logs
  # One log per file, printed only when the file has findings.
  if ! printf '%s\0' "${checked[@]}" | xargs -0 -r -P "$jobs" -I{} bash -c '
      log="$logs/$(printf %s "$1" | tr / _).log"
      if ! "$clang_tidy" -p "$build" --quiet "$1" >"$log" 2>&1; then
        echo "-- $1"; grep -v "^[0-9]* warnings\? generated" "$log"; exit 1
      fi' _ {}; then
    status=1
  fi
fi

if ((status)); then echo "lint: findings above"; else echo "lint: clean"; fi
exit "$status"
