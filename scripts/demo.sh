#!/usr/bin/env bash
# Runs the demo: builds klc, starts the resident player on a copy of the demo drive
# (drive A:), runs klc in this terminal, and stops the player afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" >/dev/null

build="$PWD/build/release"
runtime=$(mktemp -d "${TMPDIR:-/tmp}/klc-demo.XXXXXX")
chmod 700 "$runtime"
# A copy, so that the archive list cache and unpacked songs stay out of the source tree.
cp -r demo/drive "$runtime/drive"

export PC98_RUNTIME_DIR="$runtime/run"
mkdir -m 700 "$PC98_RUNTIME_DIR"
export PC98_DRIVE_A="$runtime/drive"
export KLANG='A:\MDT'
export TMP='A:\'

"$build/tools/klang/klang" start --song-ms 20000 >/dev/null
cleanup() {
    "$build/tools/klang/klang" stop >/dev/null 2>&1 || true
    rm -rf "$runtime"
}
trap cleanup EXIT

cd "$runtime/drive"
"$build/src/frame/klc" -i 'A:\MDT.IDX' -p 'A:\MDT.KLP' "$@"
