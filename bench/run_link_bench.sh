#!/usr/bin/env bash
# Device-link figures in one run: read_block beside a minimal lock-step client and
# beside tftp-hpa's data-packet rate, and the CPU one never-answered request costs.
# Usage: bench/run_link_bench.sh [--one-cpu] [BUILD_DIR]   (everything stays on 127.0.0.1)
#
# --one-cpu runs everything (the tool, the simulator's threads, tftpd and the tftp client)
# on one CPU. On a virtual machine a wake-up on another CPU can cost more than the whole
# exchange; it then bounds every client alike and hides what each transport itself costs.
set -euo pipefail

if [ "${1:-}" = "--one-cpu" ]; then
  shift
  cpu=$(taskset -pc $$ | sed 's/.*: //; s/[,-].*//')
  echo "all on CPU $cpu" >&2
  exec taskset -c "$cpu" "$0" "$@"
fi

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

# tftp-hpa: a 2 MiB file in 512-byte blocks is 4096 full data packets and one empty one.
if ! command -v in.tftpd >/dev/null 2>&1 && [ ! -x /usr/sbin/in.tftpd ] || ! command -v tftp >/dev/null 2>&1; then
  if [ "$(id -u)" = 0 ]; then apt-get install -y tftpd-hpa tftp-hpa >&2 || true; fi
fi
tftpd=$(command -v in.tftpd || echo /usr/sbin/in.tftpd)
port=""
if [ -x "$tftpd" ] && command -v tftp >/dev/null 2>&1; then
  mkdir -p "$work/srv" "$work/cli"
  chmod 755 "$work" "$work/srv"
  head -c 2097152 /dev/urandom >"$work/srv/bench.bin"
  chmod 644 "$work/srv/bench.bin"
  for candidate in $(seq 39969 2 39999); do
    "$tftpd" --listen --foreground --address "127.0.0.1:$candidate" --secure "$work/srv" 2>/dev/null &
    tftpd_pid=$!
    sleep 0.3
    if kill -0 "$tftpd_pid" 2>/dev/null; then port=$candidate; break; fi
    tftpd_pid=""
  done
fi

tftp_fetch() {  # prints data packets per second of one 2 MiB fetch, or nothing
  rm -f "$work/cli/bench.bin"
  local start end size
  start=$(date +%s%N)
  (cd "$work/cli" && tftp 127.0.0.1 "$port" -m binary -c get bench.bin)
  end=$(date +%s%N)
  size=$(stat -c %s "$work/cli/bench.bin" 2>/dev/null || echo 0)
  if [ "$size" = 2097152 ]; then echo $(( 4097 * 1000000000 / (end - start) )); fi
}

# The machine's speed drifts, so each round measures all three side by side: read_block,
# the lock-step client and one tftp fetch; the verdicts use the per-round ratios.
rounds=8
echo "read_block, lock-step client${port:+ and tftp-hpa on 127.0.0.1:$port}: $rounds rounds ..." >&2
tftp_rates=""
for round in $(seq "$rounds"); do
  "$bin" --benchmark_filter='BM_ReadBlock|BM_LockStep' --benchmark_min_time=0.3 \
    --benchmark_enable_random_interleaving=true --benchmark_format=json \
    >"$work/rates_$round.json" 2>"$work/rates.err"
  if [ -n "$port" ]; then tftp_rates="$tftp_rates $(tftp_fetch || true)"; else tftp_rates="$tftp_rates 0"; fi
done

echo "never-answering device (6 s) ..." >&2
"$bin" --benchmark_filter='BM_NeverAnswering' --benchmark_format=json \
  >"$work/idle.json" 2>"$work/idle.err"

python3 - "$work" "$rounds" "$tftp_rates" <<'PY'
import json, statistics, sys

work, rounds = sys.argv[1], int(sys.argv[2])
tftp = [int(x) for x in sys.argv[3].split()]

def value(path, name, counter):
    for b in json.load(open(path))["benchmarks"]:
        if b["run_name"].startswith(name):
            return b[counter]
    raise SystemExit(f"no {name} in {path}")

rb_x, rb_b, ls_x, fails = [], [], [], 0
for r in range(1, rounds + 1):
    path = f"{work}/rates_{r}.json"
    rb_x.append(value(path, "BM_ReadBlock", "exchanges_per_s"))
    rb_b.append(value(path, "BM_ReadBlock", "blocks_per_s"))
    ls_x.append(value(path, "BM_LockStep", "exchanges_per_s"))
    fails += sum(b.get("failures", 0) for b in json.load(open(path))["benchmarks"])
idle = [b for b in json.load(open(f"{work}/idle.json"))["benchmarks"] if b["name"].startswith("BM_Never")][0]
have_tftp = len(tftp) == rounds and all(tftp)
vs_lock = statistics.median(x / l for x, l in zip(rb_x, ls_x))
vs_tftp = statistics.median(x / t for x, t in zip(rb_x, tftp)) if have_tftp else None
rb_x, rb_b, ls_x = statistics.median(rb_x), statistics.median(rb_b), statistics.median(ls_x)
tftp_pps = statistics.median(tftp) if have_tftp else None

rows = [
    ("read_block exchanges/s (median)", f"{rb_x:,.0f}", ""),
    ("read_block blocks/s", f"{rb_b:,.0f}", ""),
    ("lock-step client exchanges/s", f"{ls_x:,.0f}", ""),
    ("tftp-hpa data packets/s", f"{tftp_pps:,.0f}" if tftp_pps else "n/a", ""),
    ("read_block / lock-step (median of rounds)", f"{vs_lock:.2f}", "ok" if vs_lock >= 0.8 else "BELOW 0.8"),
    ("read_block / tftp (median of rounds)", f"{vs_tftp:.2f}" if vs_tftp else "n/a",
     ("ok" if vs_tftp >= 1.0 else "BELOW 1.0") if vs_tftp else ""),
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
