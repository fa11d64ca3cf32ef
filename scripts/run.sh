#!/usr/bin/env bash
# Builds the launcher in build/release and starts it, passing this script's arguments on
# (for example: bash scripts/run.sh --profile work). Without a display it runs under Xvfb.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=scripts/lib.sh
source scripts/lib.sh

qm_setup
qm_configure build/release "${QM_RELEASE_ARGS[@]}"
if [[ ! -f build/release/launcher-path.txt ]]; then
  echo "The launcher is not built yet."
  exit 0
fi
qm_logged build/release/build.log cmake --build build/release -j "$QM_JOBS" --target vintor-launcher
exe=$(<build/release/launcher-path.txt)
qm_with_display "$exe" "$@"
