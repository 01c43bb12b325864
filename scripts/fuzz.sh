#!/usr/bin/env bash
# Runs each fuzz target of the fuzz build within a budget, and prints what each ran.
#
#   scripts/fuzz.sh [SECONDS]              each target for SECONDS (default 20): the CI run
#   scripts/fuzz.sh --runs N [--jobs J]    each target until it has run N inputs (the long
#                                          run: --runs 1000000), J targets at a time
#
# --jobs J works for both (default 1). A target that crashes, or stops short of its runs,
# fails the script after the others have finished.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=20
runs=""
jobs=1
while [ $# -gt 0 ]; do
    case "$1" in
    --runs) runs=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    *) seconds=$1; shift ;;
    esac
done
if [ -n "$runs" ]; then
    budget=(-runs="$runs")
    describe="$runs runs"
else
    budget=(-max_total_time="$seconds")
    describe="${seconds}s"
fi

shopt -s nullglob
targets=(build/fuzz/fuzz/*/fuzz_*)
if [ ${#targets[@]} -eq 0 ]; then
    echo "fuzz: no targets built"
    exit 0
fi

failures=$(mktemp)
trap 'rm -f "$failures"' EXIT

# One target: its corpus kept in build/fuzz/corpus, its log in build/fuzz/NAME.log.
run_target() {
    local target=$1 name corpus seeds log status executed rate
    name=$(basename "$target")
    corpus="build/fuzz/corpus/$name"
    log="build/fuzz/$name.log"
    mkdir -p "$corpus"
    seeds="fuzz/$(basename "$(dirname "$target")")/seeds"
    [ -d "$seeds" ] || seeds=""
    status=0
    "$target" "${budget[@]}" -print_final_stats=1 -artifact_prefix="build/fuzz/$name-" \
        "$corpus" $seeds >"$log" 2>&1 || status=$?
    executed=$(awk '/stat::number_of_executed_units/ {print $2}' "$log")
    rate=$(awk '/stat::average_exec_per_sec/ {print $2}' "$log")
    if [ "$status" -ne 0 ]; then
        tail -n 40 "$log"
        echo "fuzz: $name FAILED (status $status, see $log)"
        echo "$name" >>"$failures"
    elif [ -n "$runs" ] && [ "${executed:-0}" -lt "$runs" ]; then
        echo "fuzz: $name stopped at ${executed:-0} of $runs runs (see $log)"
        echo "$name" >>"$failures"
    else
        echo "fuzz: $name: ${executed:-?} executions, ${rate:-?}/s"
    fi
}

echo "fuzz: ${#targets[@]} targets, $describe each, $jobs at a time"
for target in "${targets[@]}"; do
    [ -x "$target" ] || continue
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
        wait -n || true
    done
    run_target "$target" &
done
wait

if [ -s "$failures" ]; then
    echo "fuzz: failed: $(tr '\n' ' ' <"$failures")"
    exit 1
fi
