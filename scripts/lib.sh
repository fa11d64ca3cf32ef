# shellcheck shell=bash disable=SC2034
# Shared by scripts/test.sh and scripts/run.sh (sourced, not run). Expects the repository root
# as the working folder. QM_VERBOSE=1 streams configure and build output instead of logging it.

QM_ROOT=$PWD
QM_JOBS=${QM_JOBS:-$(nproc)}

# qm_setup: installs the Debian packages (scripts/setup.sh), then picks the compiler cache. Both
# scripts call it before they configure anything: the cache comes with the packages, and a build
# tree configured once without it and once with it would be compiled twice. Paths under the
# repository are hashed relative to it, so a fresh clone in another folder reuses earlier work.
# Sources that embed files with .incbin are never cached (ccache refuses them), so assets cannot
# go stale.
QM_LAUNCHER_ARGS=()
qm_setup() {
  bash "$QM_ROOT/scripts/setup.sh"
  QM_LAUNCHER_ARGS=()
  if command -v ccache >/dev/null 2>&1; then
    export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$QM_ROOT}
    export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
    export CCACHE_DIR=${CCACHE_DIR:-${HOME:-/root}/.cache/ccache}
    QM_LAUNCHER_ARGS=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
}

# The two build trees. Both scripts configure build/release the same way, so they share it.
QM_RELEASE_ARGS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
  -DQM_SANITIZE=OFF -DQM_FUZZ=OFF -DQM_BENCH=ON -DQM_GUI=ON)
QM_SANITIZE_ARGS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  -DQM_SANITIZE=ON -DQM_FUZZ=ON -DQM_BENCH=OFF -DQM_GUI=ON)

# Runs a command with its output in a log file; on failure shows the part of the log that matters.
qm_logged() {
  local log=$1
  shift
  if [[ ${QM_VERBOSE:-0} == 1 ]]; then
    "$@" 2>&1 | tee "$log"
    return "${PIPESTATUS[0]}"
  fi
  local rc=0
  "$@" >"$log" 2>&1 || rc=$?
  ((rc == 0)) && return 0
  echo "---- $log (failure) ----" >&2
  if grep -q '^FAILED: ' "$log"; then
    sed -n '/^FAILED: /,$p' "$log" | head -n 200 >&2
  else
    tail -n 80 "$log" >&2
  fi
  echo "----" >&2
  return "$rc"
}

# qm_configure DIR CMAKE-ARGS...: configures a build tree (quick when it is already configured).
qm_configure() {
  local dir=$1
  shift
  mkdir -p "$dir"
  qm_logged "$dir/configure.log" cmake -S "$QM_ROOT" -B "$dir" -G Ninja "${QM_LAUNCHER_ARGS[@]}" "$@"
}

# qm_build DIR CMAKE-ARGS...: configures and builds every target of a build tree.
qm_build() {
  qm_configure "$@" || return
  qm_logged "$1/build.log" cmake --build "$1" -j "$QM_JOBS"
}

# Runs a command under a virtual display and a private session bus when there is no display.
qm_with_display() {
  if [[ -n ${DISPLAY:-} ]]; then
    "$@"
  else
    xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- "$@"
  fi
}
