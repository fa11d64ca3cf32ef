#!/bin/sh
# The benchmarks' goals as ratios, from the medians of repeated runs:
#   decoding      the direct and the buffered reading path against msgpack-cxx's object parse
#                 of the same bytes (the nested document and the full state dump; below 1 is
#                 faster than the reference)
#   sign_raw      one keystore signing round trip against a bare crypto_sign_detached
#   handler       the zome-call signing command's handler against a bare signature of the
#                 same digest
# Give it two build folders to compare them side by side (for example a build of an older
# commit first); the runs alternate between them so that a busy moment hits both alike.
#
# Usage: bench/ratios.sh [build folder] [other build folder] [repetitions]
#        (defaults: build/release, none, 9)
set -eu

first=${1:-build/release}
second=${2:-}
reps=${3:-9}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# One benchmark program of a build: program filter label
run() {
  "$1/bench/$2" --benchmark_repetitions="$reps" --benchmark_format=json --benchmark_filter="$3" \
    >"$out/$4.json" 2>/dev/null
}

for kind in decode sign handler; do
  case $kind in
    decode) program=bench_serialized_bytes
      filter='^(Direct|Buffered|ReferenceObjectParse|StateDumpDirect|StateDumpBuffered|StateDumpReferenceObjectParse)$' ;;
    sign) program=bench_keystore_sign filter='^(BM_SignRawOverSocket|BM_CryptoSignDetached)(/|$)' ;;
    handler) program=bench_sign_zome_call filter='^(BM_SignZomeCallHandler|BM_BareEd25519SameDigest)(/|$)' ;;
  esac
  run "$first" "$program" "$filter" "a.$kind"
  [ -z "$second" ] || run "$second" "$program" "$filter" "b.$kind"
done

python3 - "$out" "$first" "$second" <<'EOF'
import json, os, statistics, sys

out, first, second = sys.argv[1], sys.argv[2], sys.argv[3]

def medians(label, what):
    path = os.path.join(out, f"{label}.{what}.json")
    runs = {}
    for b in json.load(open(path))["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        name = b["run_name"].split("/")[0]
        # Per item where the benchmark counts items (a signing benchmark times batches).
        if "items_per_second" in b:
            ns = 1e9 / b["items_per_second"]
        else:
            ns = b["real_time"] * {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
        runs.setdefault(name, []).append(ns)
    return {k: statistics.median(v) for k, v in runs.items()}

ROWS = [
    ("decode", "Direct", "ReferenceObjectParse"),
    ("decode", "Buffered", "ReferenceObjectParse"),
    ("decode", "StateDumpDirect", "StateDumpReferenceObjectParse"),
    ("decode", "StateDumpBuffered", "StateDumpReferenceObjectParse"),
    ("sign", "BM_SignRawOverSocket", "BM_CryptoSignDetached"),
    ("handler", "BM_SignZomeCallHandler", "BM_BareEd25519SameDigest"),
]

labels = [("a", first)] + ([("b", second)] if second else [])
data = {label: {w: medians(label, w) for w in ("decode", "sign", "handler")} for label, _ in labels}
print("median real time (ns, per item where counted) and ratio to the reference, " + " | ".join(path for _, path in labels))
for what, name, ref in ROWS:
    cells = []
    for label, _ in labels:
        m = data[label][what]
        cells.append(f"{m[name]:14.0f} / {m[ref]:14.0f} = {m[name] / m[ref]:6.3f}")
    print(f"{name:20s} " + " | ".join(cells))
EOF
