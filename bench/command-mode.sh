#!/usr/bin/env bash
# Times the command modes against a trivial C++ program in the same run, and checks that they
# map no GTK or WebKitGTK library. Usage: bench/command-mode.sh [build folder]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-"$here/build"}
app="$build/Tallowmere.app/Contents/MacOS/tallowmere"
[ -x "$app" ] || { echo "no built executable at $app (run scripts/setup)" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is missing (run scripts/setup)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'int main() { return 1; }\n' > "$work/trivial.cpp"
g++ -O2 -o "$work/trivial" "$work/trivial.cpp"

# Each mode: a name and the command line; the trivial program is the baseline.
modes=("service-management (wrong argument count)|$app --service-management")
if [ "${BENCH_NOTIFICATION_STATUS:-1}" = 1 ]; then
  modes+=("desktop-notification status|$app --desktop-notification status")
fi

for entry in "${modes[@]}"; do
  name=${entry%%|*}
  cmd=${entry#*|}
  hyperfine -N --warmup 20 --runs 200 -i --export-json "$work/times.json" "$work/trivial" "$cmd" >/dev/null 2>&1
  ratio=$(/usr/bin/python3 -c '
import json,sys
r=json.load(open(sys.argv[1]))["results"]
print("%.2f %.2f %.2f" % (r[0]["median"]*1000, r[1]["median"]*1000, r[1]["median"]/r[0]["median"]))' "$work/times.json")
  read -r base mine factor <<<"$ratio"
  /usr/bin/time -f '%M' -o "$work/peak" $cmd </dev/null >/dev/null 2>&1 || true
  /usr/bin/time -f '%M' -o "$work/base-peak" "$work/trivial" || true
  peak=$(tail -n1 "$work/peak")
  base_peak=$(tail -n1 "$work/base-peak")
  # Which shared objects the process actually loads.
  # The loader's own log, since a mode may close its standard error.
  rm -f "$work"/loader.*
  LD_DEBUG=files LD_DEBUG_OUTPUT="$work/loader" $cmd </dev/null >/dev/null 2>&1 || true
  toolkit=$(cat "$work"/loader.* 2>/dev/null | grep -E 'file=.*(libgtk|libwebkit|libjavascriptcore)' | sed -n 's/.*file=\([^ ]*\).*/\1/p' | sort -u | tr '\n' ' ' || true)
  echo "$name: median ${mine} ms vs trivial ${base} ms = ${factor}x (goal <= 3x for service-management, <= 5x for notification status)"
  echo "  peak memory ${peak} KiB vs trivial ${base_peak} KiB"
  echo "  GTK/WebKitGTK libraries mapped: ${toolkit:-none}"
done
