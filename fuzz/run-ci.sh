#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs the XML reader's
# fuzzer for a bounded time on a copy of its seed corpus. The seed corpus in the
# repository is never written to. Exits non-zero when the fuzzer finds a crash,
# a failed check, a leak or a hang; the failing input is then kept in the
# printed work directory.
#   FUZZ_SECONDS  run time in seconds (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-60}"

cmake --preset fuzz
# Only the fuzz target: the rest of the project is not needed to fuzz the reader.
cmake --build --preset fuzz --target xml_fuzz

fuzzer="build/fuzz/fuzz/xml_fuzz"
work="$(mktemp -d "${TMPDIR:-/tmp}/xml_fuzz.XXXXXX")"
mkdir -p "$work/corpus" "$work/artifacts"
cp fuzz/corpus/xml/* "$work/corpus/"

status=0
"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/fuzz.log" 2>&1 || status=$?

grep -E '^(stat::number_of_executed_units|Done )' "$work/fuzz.log" || true
if [ "$status" -ne 0 ]; then
  tail -n 60 "$work/fuzz.log"
  echo "xml_fuzz failed (status $status); log and failing input kept in $work" >&2
  exit "$status"
fi
rm -rf "$work"
echo "xml_fuzz: no failures in ${seconds} s"
