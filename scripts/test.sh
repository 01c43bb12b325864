#!/usr/bin/env bash
# Runs every test: each fuzz target for a bounded time, then the whole suite under
# AddressSanitizer and UndefinedBehaviorSanitizer (last, so that its summary closes the
# output).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

jobs=$(nproc)

# Every C++ source keeps the project's own format.
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

# Every include keeps to the layers of the tree.
python3 scripts/check_layers.py

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
scripts/fuzz.sh "${KLC_FUZZ_SECONDS:-20}"

cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"
