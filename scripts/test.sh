#!/usr/bin/env bash
# Builds and tests everything; exits non-zero on any failure.
#
#   bash scripts/test.sh [release] [sanitize] [fuzz]      (no argument: all three, in this order)
#
# release   build/release: g++, RelWithDebInfo, GUI and benchmarks. Each test that opens windows
#           gets a session bus of its own, and a virtual display of its own when there is no
#           display (shell/cmake/run-with-display.sh): tests that drive the real keyboard and
#           mouse wheel must not share one display while they run side by side. Benchmarks are
#           built, never run.
#           A failing test is run once more before it counts as failed (the tray tests meet a rare
#           start-up race in the tray library); a real failure fails twice.
# sanitize  build/sanitize: clang, ASan + UBSan, libFuzzer targets; its tests (fuzz smoke tests too),
#           the launcher's and the shell's included, except those that drive windows (label "gui":
#           the release build runs them; the GTK and WebKit libraries are not built for ASan).
# fuzz      every libFuzzer target of build/sanitize for FUZZ_SECONDS each, several at once.
#           FUZZ_SECONDS defaults to 60 under CI and 10 elsewhere; 0 skips fuzzing. Seeds come from
#           fuzz/corpus/<target>/, new inputs collect in build/sanitize/fuzz-corpus/<target>/ and a
#           crashing input is kept in build/sanitize/fuzz-artifacts/<target>/.
#
# QM_VERBOSE=1 shows configure and build output as it happens (otherwise it is logged in the build
# folder and shown only on failure). QM_JOBS (default: the number of cores) caps build, test and
# fuzzing parallelism.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=scripts/lib.sh
source scripts/lib.sh

phases=("$@")
((${#phases[@]})) || phases=(release sanitize fuzz)
for p in "${phases[@]}"; do
  case $p in
    release | sanitize | fuzz) ;;
    *)
      echo "usage: bash scripts/test.sh [release] [sanitize] [fuzz]" >&2
      exit 2
      ;;
  esac
done

if [[ -n ${CI:-} && ${CI:-} != false ]]; then
  fuzz_seconds=${FUZZ_SECONDS:-60}
else
  fuzz_seconds=${FUZZ_SECONDS:-10}
fi

# The tests get the thorough checks; fuzzing skips the stack-use-after-return check, which costs it
# about four fifths of its speed. A caller's own ASAN_OPTIONS wins for both.
test_asan=${ASAN_OPTIONS:-detect_leaks=1:check_initialization_order=1:detect_stack_use_after_return=1}
fuzz_asan=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

summary=()
passed=0
failed=0
skipped=0

note() { summary+=("$(printf '%-9s %s' "$1" "$2")"); }
banner() { printf '\n== %s ==\n' "$*"; }

# build_tree NAME ARGS...: builds build/NAME once per run; returns its success.
declare -A built=()
build_tree() {
  local name=$1
  shift
  if [[ -z ${built[$name]:-} ]]; then
    banner "$name: configure and build ($QM_JOBS jobs)"
    local t0=$SECONDS
    if qm_build "build/$name" "$@"; then
      built[$name]=ok
      note "$name" "build ok ($((SECONDS - t0)) s)"
    else
      built[$name]=failed
      note "$name" "build FAILED ($((SECONDS - t0)) s), see build/$name/*.log"
      failed=$((failed + 1))
    fi
  fi
  [[ ${built[$name]} == ok ]]
}

# run_ctest NAME [-LE LABEL] [WRAPPER...]: runs the tests of build/NAME (without those labelled
# LABEL) and adds their counts to the totals.
run_ctest() {
  local name=$1
  shift
  local exclude=()
  if [[ ${1:-} == -LE ]]; then
    exclude=(-LE "$2")
    shift 2
  fi
  local dir=build/$name log=build/$name/ctest.log rc=0 t0=$SECONDS
  banner "$name: tests"
  ASAN_OPTIONS=$test_asan "$@" ctest --test-dir "$dir" "${exclude[@]}" --output-on-failure -j "$QM_JOBS" --timeout 600 --repeat until-pass:2 2>&1 | tee "$log" || rc=$?
  local line total=0 nfail=0 nskip
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
  if [[ $line =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
    nfail=${BASH_REMATCH[1]}
    total=${BASH_REMATCH[2]}
  fi
  nskip=$(grep -cE '\((Skipped|Disabled)\)$' "$log" || true)
  if ((rc != 0 && nfail == 0)); then
    nfail=1 # ctest itself failed (no result line)
  fi
  passed=$((passed + total - nfail - nskip))
  failed=$((failed + nfail))
  skipped=$((skipped + nskip))
  local what="tests $((total - nfail - nskip)) passed, $nfail failed"
  ((nskip)) && what+=", $nskip skipped"
  if ((rc == 0)); then
    note "$name" "$what ($((SECONDS - t0)) s)"
  else
    note "$name" "$what, ctest exit $rc ($((SECONDS - t0)) s)"
  fi
}

# fuzz_one NAME EXE MAX_LEN SEEDS: one bounded libFuzzer run; its result goes to a file, never to
# the exit status, so the job pool below stays simple.
fuzz_one() {
  local name=$1 exe=$2 max_len=$3 seeds=$4
  local base=build/sanitize
  local work=$base/fuzz-corpus/$name art=$base/fuzz-artifacts/$name/ log=$base/fuzz-logs/$name.log
  mkdir -p "$work" "$art" "$base/fuzz-logs"
  local dirs=("$work")
  [[ -d $seeds ]] && dirs+=("$seeds")
  local rc=0
  ASAN_OPTIONS=$fuzz_asan timeout --kill-after=30 $((fuzz_seconds + 300)) "$exe" -max_total_time="$fuzz_seconds" \
    -max_len="$max_len" -timeout=30 -print_final_stats=1 -artifact_prefix="$art" "${dirs[@]}" \
    >"$log" 2>&1 </dev/null || rc=$?
  echo "$rc" >"$base/fuzz-logs/$name.rc"
}

run_fuzzers() {
  local list=build/sanitize/fuzzers.tsv
  banner "fuzz: ${fuzz_seconds} s per target"
  if ((fuzz_seconds <= 0)); then
    note fuzz "skipped (FUZZ_SECONDS=0)"
    return
  fi
  local names=() name exe max_len seeds t0=$SECONDS
  rm -f build/sanitize/fuzz-logs/*.rc
  while IFS=$'\t' read -r name exe max_len seeds; do
    [[ -n $name ]] || continue
    names+=("$name")
    while (($(jobs -rp | wc -l) >= QM_JOBS)); do wait -n || true; done
    echo "fuzzing $name"
    fuzz_one "$name" "$exe" "$max_len" "$seeds" &
  done <"$list"
  wait || true
  if ((${#names[@]} == 0)); then
    note fuzz "no fuzz targets"
    return
  fi
  local ok=0 bad=0 rc runs added
  for name in "${names[@]}"; do
    local log=build/sanitize/fuzz-logs/$name.log
    rc=$(cat "build/sanitize/fuzz-logs/$name.rc" 2>/dev/null || echo 1)
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    added=$(sed -n 's/^stat::new_units_added: *//p' "$log" | tail -n 1)
    if [[ $rc == 0 ]]; then
      ok=$((ok + 1))
      echo "  $name: ok, ${runs:-?} runs, ${added:-?} new inputs"
    else
      bad=$((bad + 1))
      echo "  $name: FAILED (exit $rc); log $log, inputs in build/sanitize/fuzz-artifacts/$name/"
      echo "---- $log (tail) ----"
      tail -n 60 "$log"
      echo "----"
    fi
  done
  passed=$((passed + ok))
  failed=$((failed + bad))
  note fuzz "${#names[@]} targets, $ok ok, $bad failed ($((SECONDS - t0)) s)"
}

start=$SECONDS
t0=$SECONDS
qm_setup
note setup "$((SECONDS - t0)) s"

for p in "${phases[@]}"; do
  case $p in
    release)
      if build_tree release "${QM_RELEASE_ARGS[@]}"; then
        run_ctest release
      fi
      ;;
    sanitize)
      if build_tree sanitize "${QM_SANITIZE_ARGS[@]}"; then
        run_ctest sanitize -LE gui
      fi
      ;;
    fuzz)
      if build_tree sanitize "${QM_SANITIZE_ARGS[@]}"; then
        run_fuzzers
      fi
      ;;
  esac
done

banner "summary ($((SECONDS - start)) s)"
printf '%s\n' "${summary[@]}"
if ((skipped)); then
  echo "total: $passed passed, $failed failed, $skipped skipped"
else
  echo "total: $passed passed, $failed failed"
fi
((failed == 0))
