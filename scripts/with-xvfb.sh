#!/usr/bin/env bash
# Runs a command with an X server of its own, then stops exactly that server.
# Xvfb picks a free display itself (-displayfd), so parallel runs never collide.
set -euo pipefail

fifo_dir=$(mktemp -d)
trap 'rm -rf "$fifo_dir"' EXIT
mkfifo "$fifo_dir/display"

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$fifo_dir/display" >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; rm -rf "$fifo_dir"' EXIT

read -r -t 20 number <"$fifo_dir/display" || { echo "with-xvfb: Xvfb did not start" >&2; exit 1; }

DISPLAY=":$number" "$@"
