#!/usr/bin/env bash
# Idle CPU cost of the standalone app, as % of one core: window shown, minimised and unmapped.
# Starts its own JACK server (dummy backend), X server and window manager, runs the app with a
# temporary HOME, and stops exactly those again (also on Ctrl-C).
#
#   scripts/idle-cpu.sh [--seconds N] [--settle N] [--threads] [--no-hidden] [APP]
#
# APP defaults to build/Corvel_artefacts/Release/Standalone/Corvel. The figures depend on how busy
# the machine is; the load average is printed with them.
set -euo pipefail
exec /usr/bin/python3 "$(dirname "$0")/idle-cpu.py" "$@"
