#!/usr/bin/env bash
# Runs the mixer benchmark from a build folder (default: build) and prints its
# ratios. Usage: bench/devicemixer/run.sh [build-dir] [seconds-of-audio]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
cmake --build "$build" --target bench_devicemixer >/dev/null
QT_LOGGING_RULES="*.debug=false" "$build/bin/bench_devicemixer" "${2:-60}"
