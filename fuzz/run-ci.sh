#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each for a bounded
# time on a copy of its seed corpus: the XML reader's fuzzer, the discovery
# readers' one (search answers, device descriptions), the ContentDirectory
# readers' one (Browse answers, DIDL-Lite) and the protocol readers' one
# (header values, byteranges bodies, npt times, DLNA fields). The seed corpora in the
# repository are never written to. Exits non-zero when a fuzzer finds a crash,
# a failed check, a leak or a hang; the failing input is then kept in the
# printed work directory.
#   FUZZ_SECONDS            run time of xml_fuzz in seconds (default 60)
#   FUZZ_DISCOVERY_SECONDS  run time of discovery_fuzz in seconds (default 30)
#   FUZZ_DIRECTORY_SECONDS  run time of directory_fuzz in seconds (default 30)
#   FUZZ_PROTOCOL_SECONDS   run time of protocol_fuzz in seconds (default 30)
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset fuzz
# Only the fuzz targets: the rest of the project is not needed to fuzz the readers.
cmake --build --preset fuzz --target xml_fuzz discovery_fuzz directory_fuzz protocol_fuzz

# run_fuzzer NAME CORPUS_DIR SECONDS
run_fuzzer() {
  local name="$1" corpus="$2" seconds="$3"
  local fuzzer="build/fuzz/fuzz/$name"
  local work
  work="$(mktemp -d "${TMPDIR:-/tmp}/$name.XXXXXX")"
  mkdir -p "$work/corpus" "$work/artifacts"
  cp "$corpus"/* "$work/corpus/"

  local status=0
  "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/fuzz.log" 2>&1 || status=$?

  grep -E '^(stat::number_of_executed_units|Done )' "$work/fuzz.log" || true
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$work/fuzz.log"
    echo "$name failed (status $status); log and failing input kept in $work" >&2
    exit "$status"
  fi
  rm -rf "$work"
  echo "$name: no failures in ${seconds} s"
}

run_fuzzer xml_fuzz fuzz/corpus/xml "${FUZZ_SECONDS:-60}"
run_fuzzer discovery_fuzz fuzz/corpus/discovery "${FUZZ_DISCOVERY_SECONDS:-30}"
run_fuzzer directory_fuzz fuzz/corpus/directory "${FUZZ_DIRECTORY_SECONDS:-30}"
run_fuzzer protocol_fuzz fuzz/corpus/protocol "${FUZZ_PROTOCOL_SECONDS:-30}"
