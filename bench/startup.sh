#!/bin/sh
# Start-up time of vintor-launcher with its companions (the stand-in keystore and conductor):
# from the moment the process is started to the moment the main window's page has run its
# script (the page's first request on the conductor's app interface), for a first start (fresh
# profile: keystore initialisation and app installation) and a later start of the same profile.
#
# It also splits each start by the program's own marks (QM_STARTUP_TRACE) and the stand-ins'
# records (QM_STANDIN_RECORD):
#   before hook   process start to the start-up hook (loading, display, tray)
#   companions    waiting on the keystore and the conductor (spans "wait.*" of the launch)
#   pauses        the launch's fixed pauses (spans "pause.*")
#   window        building the main window to its page's first request (the web view)
#   own           the launcher's own work in the hook: the rest
#
# Usage: bench/startup.sh [build folder] [runs]     (defaults: build, 5)
# Without a display it runs itself under a virtual one.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
runs=${2:-5}
launcher=$(cd "$build" && pwd)/bin/vintor-launcher
[ -x "$launcher" ] || { echo "no launcher at $launcher; build the target vintor-launcher first" >&2; exit 1; }

if [ -z "${DISPLAY:-}" ] && [ -z "${QM_BENCH_UNDER_DISPLAY:-}" ]; then
  QM_BENCH_UNDER_DISPLAY=1 exec "$here/../shell/cmake/run-with-display.sh" "$0" "$@"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vb-XXXXXX")
trap 'rm -rf "$work"' EXIT

# One start of the profile "bench" in the home $1, named $2; leaves its marks and records.
start_once() {
  home=$1 name=$2
  t0=$(date +%s%N)
  env HOME="$home/home" XDG_DATA_HOME="$home/data" XDG_STATE_HOME="$home/state" \
    XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime" \
    QM_STARTUP_TRACE="$home/trace-$name" QM_STANDIN_RECORD="$home/record-$name" \
    "$launcher" --profile bench >"$home/out-$name" 2>&1 &
  pid=$!
  echo "$t0" >"$home/t0-$name"
  waited=0
  until grep -q '"app_request"' "$home/record-$name" 2>/dev/null; do
    if ! kill -0 "$pid" 2>/dev/null; then echo "the launcher ended early:" >&2; cat "$home/out-$name" >&2; exit 1; fi
    waited=$((waited + 1))
    [ "$waited" -lt 6000 ] || { echo "no page after 60 s" >&2; kill "$pid"; exit 1; }
    sleep 0.01
  done
  kill -TERM "$pid"
  wait "$pid" || true
}

for i in $(seq 1 "$runs"); do
  home="$work/run$i"
  for d in home data state config cache runtime; do mkdir -p "$home/$d"; chmod 700 "$home/$d"; done
  start_once "$home" first
  start_once "$home" later
done

python3 - "$work" "$runs" <<'EOF'
import json, statistics, sys
work, runs = sys.argv[1], int(sys.argv[2])

def measure(home, name):
    t0 = int(open(f"{home}/t0-{name}").read())
    marks, spans, open_spans = {}, {}, {}
    for line in open(f"{home}/trace-{name}"):
        t, text = line.rstrip("\n").split(" ", 1)
        t = int(t)
        if text.startswith("begin "):
            open_spans[text[6:]] = t
        elif text.startswith("end "):
            key = text[4:]
            spans.setdefault(key, 0)
            spans[key] += t - open_spans.pop(key)
        else:
            marks[text] = t
    records = [json.loads(l) for l in open(f"{home}/record-{name}")]
    page = min(r["time_ns"] for r in records if "app_request" in r)
    ms = lambda ns: ns / 1e6
    waits = sum(v for k, v in spans.items() if k.startswith("wait."))
    pauses = sum(v for k, v in spans.items() if k.startswith("pause."))
    hook = marks["main-window"] - marks["setup"]
    return {
        "total": ms(page - t0),
        "before hook": ms(marks["setup"] - t0),
        "companions": ms(waits),
        "pauses": ms(pauses),
        "window": ms(page - marks["main-window"]),
        "own": ms(hook - waits - pauses),
    }

cols = ["total", "before hook", "companions", "pauses", "window", "own"]
for name, title in (("first", "first start (fresh profile)"), ("later", "later start")):
    rows = [measure(f"{work}/run{i}", name) for i in range(1, runs + 1)]
    print(f"\n{title}, ms")
    print("  run " + "".join(f"{c:>13}" for c in cols))
    for i, r in enumerate(rows, 1):
        print(f"  {i:>3} " + "".join(f"{r[c]:13.1f}" for c in cols))
    print("  med " + "".join(f"{statistics.median(r[c] for r in rows):13.1f}" for c in cols))
print("\ngoals: a later start under 1500 ms in total; the launcher's own share under 50 ms")
EOF
