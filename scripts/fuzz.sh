#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang, ASan and UBSan into
# build/fuzz and runs each for a while, one after the other.
#
#   scripts/fuzz.sh [seconds-per-target] [target...]
#
# Default: 600 seconds for every target. The committed seeds in
# fuzz/corpus/<target> are copied into build/fuzz-work/<target>/corpus, which
# the run grows and later runs start from; the committed corpus is never
# written. Crash files land in build/fuzz-work/<target>/. Exits 1 when any
# target crashed.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

# Every fuzz/<target>_fuzzer.cc is a target.
mapfile -t all_targets < <(ls fuzz/*_fuzzer.cc | sed 's#^fuzz/##; s#_fuzzer\.cc$##')

seconds=600
if [[ $# -gt 0 && $1 =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi
targets=("$@")
[[ ${#targets[@]} -eq 0 ]] && targets=("${all_targets[@]}")
for t in "${targets[@]}"; do
  if [[ ! " ${all_targets[*]} " =~ " $t " ]]; then
    echo "unknown target: $t (targets: ${all_targets[*]})" >&2
    exit 2
  fi
done

# Longest input per target: bodies and script output up to the kept 64 KiB
# and a little beyond, addresses and paths far shorter.
max_len() {
  case $1 in
    public_ip|rule_name) echo 4096 ;;
    *) echo 70000 ;;
  esac
}

build=$root/build/fuzz
if [[ ! -f $build/build.ninja ]]; then
  CC=clang CXX=clang++ cmake -S fuzz -B "$build" -G Ninja \
    -DCMAKE_CXX_COMPILER=clang++ >/dev/null || exit 1
fi
echo "building fuzz targets in build/fuzz ..."
if ! cmake --build "$build" -j "$(nproc)" >"$build/build.log" 2>&1; then
  tail -40 "$build/build.log"
  exit 1
fi

crashed=0
for t in "${targets[@]}"; do
  work=$root/build/fuzz-work/$t
  mkdir -p "$work/corpus"
  cp -n fuzz/corpus/$t/* "$work/corpus/" 2>/dev/null
  log=$work/last-run.log
  dict=()
  [[ -f fuzz/dict/$t.dict ]] && dict=(-dict="fuzz/dict/$t.dict")
  before=$(ls "$work" | grep -cE '^(crash|leak|timeout|oom)-')

  echo "== $t: ${seconds}s"
  "$build/${t}_fuzzer" "$work/corpus" "${dict[@]}" \
    -max_total_time="$seconds" -max_len="$(max_len "$t")" -rss_limit_mb=2048 -timeout=30 \
    -artifact_prefix="$work/" -print_final_stats=1 >"$log" 2>&1
  rc=$?

  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+' "$log" | tail -1)
  echo "   executions: ${runs:-?} (${rate:-?}/s); final ${cov:-coverage unknown}"
  artifact=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -1)
  after=$(ls "$work" | grep -cE '^(crash|leak|timeout|oom)-')
  if [[ $rc -ne 0 || -n $artifact || $after -gt $before ]]; then
    crashed=1
    echo "   CRASH: ${artifact:-see log} (log: ${log#$root/})"
    grep -m1 -E '^(==[0-9]+==ERROR|\*\*\* invariant broken|.*runtime error)' "$log" | sed 's/^/   /'
  else
    echo "   no crash"
  fi
done
exit $crashed
