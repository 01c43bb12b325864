#!/usr/bin/env bash
# Runs every test: each fuzz target for a bounded time, the whole suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, the tests of the player link (its
# threads) and of the daemon under ThreadSanitizer, then the Debian package of the
# release build through lintian.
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

# The package as it would be installed: built from the release tree, checked by lintian.
scripts/check_package.sh

cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

# Only the link, player and daemon tests (CTest label "link"): the threads are there.
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan -j "$jobs"
