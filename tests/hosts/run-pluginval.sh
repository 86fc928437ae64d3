#!/usr/bin/env bash
# Tracktion's pluginval at strictness 10 on one of Corvel's plug-ins, headless. pluginval is built
# from the kit beside the project (../shared/pluginval) into the build folder, once; where the
# kit is absent the test is skipped (exit status 77), with the reason.
#   run-pluginval.sh BUILD_DIR PLUGIN (a .vst3 bundle or an .lv2 bundle)
set -euo pipefail

build=$1
plugin=$(realpath "$2") # pluginval mistakes a path with ".." in it for another format
kit=${CORVEL_PLUGINVAL_KIT:-$(cd "$(dirname "$0")/../../.." && pwd)/shared/pluginval}

if [ ! -x "$kit/build.sh" ] || [ ! -x "$kit/run.sh" ]; then
    echo "pluginval kit not found at $kit: test skipped"
    exit 77
fi

work=$build/pluginval
bin=$work/build/pluginval_artefacts/Release/pluginval

if [ ! -x "$bin" ]; then
    echo "== building pluginval into $work"
    JOBS=2 NICE=0 "$kit/build.sh" "$work" > "$work.build.log" 2>&1 || { tail -40 "$work.build.log"; exit 1; }
fi

echo "== pluginval at strictness 10: $plugin"
export PLUGINVAL=$bin LOG_DIR=$work/logs
exec "$kit/run.sh" "$plugin" 10 --timeout-ms 300000
