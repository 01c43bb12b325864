#!/usr/bin/env bash
# Runs the demo: builds klc, starts the resident player on a copy of the demo drive
# (drive A:), runs klc in this terminal, and stops the player afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
# Quiet once built: the configure output only when it fails, the build's own progress
# only when it builds something (the glob check and "no work to do" are not progress).
if ! configured=$(cmake --preset release 2>&1); then
    echo "$configured" >&2
    exit 1
fi
cmake --build --preset release --target klc klang lha -j "$(nproc)" 2>&1 |
    while IFS= read -r line; do
        case "$line" in
        *"Re-checking globbed directories"* | "ninja: no work to do.") continue ;;
        esac
        if [ -z "${announced:-}" ]; then
            echo "demo: building klc in build/release (a first build takes a few minutes)"
            announced=1
        fi
        printf '%s\n' "$line"
    done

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
