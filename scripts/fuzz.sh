#!/usr/bin/env bash
# Runs each fuzz target of the fuzz build for the given number of seconds (default 20).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
shopt -s nullglob
targets=(build/fuzz/fuzz/*/fuzz_*)
if [ ${#targets[@]} -eq 0 ]; then
    echo "fuzz: no targets built"
    exit 0
fi
for target in "${targets[@]}"; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    corpus="build/fuzz/corpus/$name"
    mkdir -p "$corpus"
    seeds="fuzz/$(basename "$(dirname "$target")")/seeds"
    [ -d "$seeds" ] || seeds=""
    echo "fuzz: $name for ${seconds}s"
    "$target" -max_total_time="$seconds" -print_final_stats=0 "$corpus" $seeds 2>build/fuzz/"$name".log \
        || { tail -n 40 build/fuzz/"$name".log; exit 1; }
done
