#!/usr/bin/env bash
# Installs what the build, the tests, the demo and the package need and this Debian
# machine lacks.
# Safe to run again: it installs only what is missing.
set -euo pipefail

packages=(
    cmake ninja-build g++ clang libclang-rt-dev pkg-config
    libgtest-dev libgmock-dev libbenchmark-dev
    libncurses-dev liblhasa-dev lhasa jlha-utils
    tmux locales python3
    clang-format            # the format check the test command starts with
    strace                  # bench_startup counts the system calls of a start
    groff-base              # the man-page test
    dpkg-dev file           # the dependencies of the Debian package (cpack -G DEB)
    lintian                 # the package check (scripts/check_package.sh)
    bash-completion         # the completion tests
    systemd                 # systemctl: the user unit tests
    dbus playerctl libsystemd-dev # a private session bus (dbus-run-session), MPRIS
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        sudo="sudo"
    fi
    echo "setup: installing ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
