#!/usr/bin/env bash
# Device-link figures in one run: read_block beside a minimal lock-step client and
# beside tftp-hpa's data-packet rate, and the CPU one never-answered request costs.
# Usage: bench/run_link_bench.sh [BUILD_DIR]   (everything stays on 127.0.0.1)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
bin=$build/bench/link_bench
[ -x "$bin" ] || cmake --build "$build" --target link_bench
[ -x "$bin" ] || { echo "link_bench not built (is Google Benchmark installed?)" >&2; exit 1; }

work=$(mktemp -d)
tftpd_pid=""
cleanup() {
  if [ -n "$tftpd_pid" ]; then kill "$tftpd_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "read_block and lock-step rates (8 interleaved repetitions) ..." >&2
"$bin" --benchmark_filter='BM_ReadBlock|BM_LockStep' --benchmark_min_time=0.5 \
  --benchmark_repetitions=8 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_format=json \
  >"$work/rates.json" 2>"$work/rates.err"

echo "never-answering device (6 s) ..." >&2
"$bin" --benchmark_filter='BM_NeverAnswering' --benchmark_format=json \
  >"$work/idle.json" 2>"$work/idle.err"

# tftp-hpa: a 2 MiB file in 512-byte blocks is 4096 full data packets and one empty one.
tftp_rates=""
if ! command -v in.tftpd >/dev/null 2>&1 && [ ! -x /usr/sbin/in.tftpd ] || ! command -v tftp >/dev/null 2>&1; then
  if [ "$(id -u)" = 0 ]; then apt-get install -y tftpd-hpa tftp-hpa >&2 || true; fi
fi
tftpd=$(command -v in.tftpd || echo /usr/sbin/in.tftpd)
if [ -x "$tftpd" ] && command -v tftp >/dev/null 2>&1; then
  mkdir -p "$work/srv" "$work/cli"
  chmod 755 "$work" "$work/srv"
  head -c 2097152 /dev/urandom >"$work/srv/bench.bin"
  chmod 644 "$work/srv/bench.bin"
  for port in $(seq 39969 2 39999); do
    "$tftpd" --listen --foreground --address "127.0.0.1:$port" --secure "$work/srv" 2>/dev/null &
    tftpd_pid=$!
    sleep 0.3
    if kill -0 "$tftpd_pid" 2>/dev/null; then break; fi
    tftpd_pid=""
  done
  if [ -n "$tftpd_pid" ]; then
    echo "tftp-hpa on 127.0.0.1:$port (5 fetches) ..." >&2
    for i in 1 2 3 4 5; do
      rm -f "$work/cli/bench.bin"
      start=$(date +%s%N)
      (cd "$work/cli" && tftp 127.0.0.1 "$port" -m binary -c get bench.bin)
      end=$(date +%s%N)
      size=$(stat -c %s "$work/cli/bench.bin" 2>/dev/null || echo 0)
      if [ "$size" = 2097152 ]; then
        tftp_rates="$tftp_rates $(( 4097 * 1000000000 / (end - start) ))"
      fi
    done
  fi
fi

python3 - "$work/rates.json" "$work/idle.json" "$tftp_rates" <<'PY'
import json, statistics, sys

def median_of(path, name, counter):
    for b in json.load(open(path))["benchmarks"]:
        if b["run_name"].startswith(name) and b.get("aggregate_name") == "median":
            return b[counter]
    raise SystemExit(f"no median for {name} in {path}")

rb_x = median_of(sys.argv[1], "BM_ReadBlock", "exchanges_per_s")
rb_b = median_of(sys.argv[1], "BM_ReadBlock", "blocks_per_s")
ls_x = median_of(sys.argv[1], "BM_LockStep", "exchanges_per_s")
fails = sum(b.get("failures", 0) for b in json.load(open(sys.argv[1]))["benchmarks"]
            if b.get("aggregate_name") == "median")
idle = [b for b in json.load(open(sys.argv[2]))["benchmarks"] if b["name"].startswith("BM_Never")][0]
tftp = [int(x) for x in sys.argv[3].split()]
tftp_pps = statistics.median(tftp) if tftp else None

rows = [
    ("read_block exchanges/s", f"{rb_x:,.0f}", ""),
    ("read_block blocks/s", f"{rb_b:,.0f}", ""),
    ("lock-step client exchanges/s", f"{ls_x:,.0f}", ""),
    ("tftp-hpa data packets/s", f"{tftp_pps:,.0f}" if tftp_pps else "n/a", ""),
    ("read_block / lock-step", f"{rb_x / ls_x:.2f}", "ok" if rb_x >= 0.8 * ls_x else "BELOW 0.8"),
    ("read_block / tftp", f"{rb_x / tftp_pps:.2f}" if tftp_pps else "n/a",
     ("ok" if rb_x >= tftp_pps else "BELOW 1.0") if tftp_pps else ""),
    ("never-answering request, wall s", f"{idle['wall_s']:.2f}", ""),
    ("  CPU % of a core (tool thread)", f"{idle['cpu_pct_thread']:.3f}",
     "ok" if idle["cpu_pct_thread"] <= 2 else "ABOVE 2%"),
    ("  CPU % of a core (whole process)", f"{idle['cpu_pct_process']:.3f}",
     "ok" if idle["cpu_pct_process"] <= 2 else "ABOVE 2%"),
    ("failed exchanges during the rates", f"{fails:.0f}", "ok" if fails == 0 else "FAILURES"),
]
w = max(len(r[0]) for r in rows)
print(f"{'measure':<{w}}  {'value':>12}  verdict")
for name, value, verdict in rows:
    print(f"{name:<{w}}  {value:>12}  {verdict}")
PY
