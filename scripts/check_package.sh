#!/usr/bin/env bash
# Builds the Debian package from the release build and checks it with lintian: it fails
# on any error or warning, and on an override without its reason on the comment line
# above it.
set -euo pipefail
cd "$(dirname "$0")/.."

overrides=packaging/lintian-overrides
if ! awk '/^[[:space:]]*$/ { reason = 0; next }
          /^#/ { reason = 1; next }
          !reason { print FILENAME ":" FNR ": an override without a reason above it: " $0; bad = 1 }
          { reason = 0 }
          END { exit bad }' "$overrides"; then
    exit 1
fi

cmake --preset release >/dev/null
cmake --build --preset release -j "${KLC_JOBS:-$(nproc)}"
rm -f build/release/klc_*.deb
(cd build/release && cpack -G DEB >/dev/null)
debs=(build/release/klc_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    echo "check_package: expected one package, found: ${debs[*]}" >&2
    exit 1
fi
echo "check_package: lintian ${debs[0]}"
lintian --fail-on error,warning --info "${debs[0]}"
