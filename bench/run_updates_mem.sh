#!/bin/sh
# Peak memory of the program through web-application updates, as a user runs one: the real
# main window (kavrotool-drive) against kavro-sim in a process of its own, so that only the
# program's memory is counted. Prints the idle peak and the peaks through a 4 MiB and a
# 24 MiB update, each with its margin over idle.
#   bench/run_updates_mem.sh [BUILD_DIR]     (default: build)
set -eu
build=$(cd "${1:-build}" && pwd)
work=$(mktemp -d /tmp/kavro-updates-mem-XXXXXX)
port=40404
trap 'kill "$sim" 2>/dev/null || true; rm -rf "$work"' EXIT

python3 - "$work" <<'EOF'
import os, sys, random
work = sys.argv[1]
for name, files, size in (("web4", 40, 4 * 1024 * 1024 // 40), ("web24", 24, 1000000)):
    os.mkdir(os.path.join(work, name))
    rnd = random.Random(name)
    for i in range(files):
        with open(os.path.join(work, name, "part%03d.bin" % i), "wb") as f:
            f.write(rnd.randbytes(size))
EOF

"$build/sim/kavro-sim" --ip 127.0.0.1 --port $((port + 1)) --blank > "$work/sim.log" 2>&1 &
sim=$!
for _ in 1 2 3 4 5 6 7 8 9 10; do grep -q ready "$work/sim.log" && break; sleep 0.2; done

cd "$work"
python3 - "$build" "$work" "$port" <<'EOF'
import resource, subprocess, sys
build, work, port = sys.argv[1], sys.argv[2], int(sys.argv[3])

def peak_kib(script):
    # A fresh driver per figure: ru_maxrss of the children is the largest child so far, so
    # the runs go from the smallest to the largest.
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    run = subprocess.run([build + "/tools/drive/kavrotool-drive", "--local-port", str(port),
                          "--device-port", str(port + 1)], input=script, text=True,
                         capture_output=True, cwd=work)
    after = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    return max(before, after), run.stdout

start = "type main 1003 127.0.0.1\npage 2\n"
idle, _ = peak_kib(start + "file %s/web4\nclick page 1003\nwait 500\n" % work)
four, out4 = peak_kib(start + "file %s/web4\nclick page 1003\nclick page 1006\n" % work)
big, out24 = peak_kib(start + "file %s/web24\nclick page 1003\nclick page 1006\n" % work)
ok4 = "info: Update completed OK\\r\\nPlease RESTART the device" in out4
ok24 = "info: Update completed OK\\r\\nPlease RESTART the device" in out24
print("idle peak RSS            %7.1f MiB" % (idle / 1024))
print("4 MiB update peak RSS    %7.1f MiB  (idle + %.1f MiB, target idle + 50)%s" %
      (four / 1024, (four - idle) / 1024, "" if ok4 else "  UPDATE FAILED"))
print("24 MiB update peak RSS   %7.1f MiB  (idle + %.1f MiB, target idle + 100)%s" %
      (big / 1024, (big - idle) / 1024, "" if ok24 else "  UPDATE FAILED"))
sys.exit(0 if ok4 and ok24 else 1)
EOF
