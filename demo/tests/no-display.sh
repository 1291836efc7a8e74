#!/usr/bin/env bash
# Without a display, the demonstration program and its start script end with
# status 2 and say how to run it instead of crashing.
# Usage: no-display.sh PROGRAM RUN-SCRIPT
set -u
program=$1
script=$2
failures=0

expect_hint() {
    local what=$1
    shift
    local out rc
    out=$("$@" 2>&1)
    rc=$?
    if [[ $rc -ne 2 || $out != *"xvfb-run make run"* ]]; then
        echo "FAIL: $what: status $rc, output:"
        echo "$out"
        failures=$((failures + 1))
    else
        echo "ok: $what"
    fi
}

headless=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
expect_hint "program, no display named" "${headless[@]}" "$program"
# A display that is named but not there (no server listens on it).
expect_hint "program, display not running" "${headless[@]}" DISPLAY=:4711 "$program"
expect_hint "start script, no display named" "${headless[@]}" "$script" "$program"

[[ $failures -eq 0 ]]
