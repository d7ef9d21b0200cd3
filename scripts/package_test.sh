#!/usr/bin/env bash
# Tests the Debian package as a technician gets it: builds it (scripts/package.sh), checks
# it with lintian and desktop-file-validate, unpacks it into a scratch root with dpkg -x
# and, from there, backs up an installed kavro-sim with the installed kavrotool-drive and
# with the installed kavroctl (the same file), completes kavroctl's words with its bash
# completion, and checks that the installed program finds its pictures when started from
# an empty folder.
# Everything runs on loopback; the window runs on Qt's offscreen platform.
set -euo pipefail
# A grep at the end of a pipe reads all of it (no -q): one that stopped at its first match could
# leave the command before it killed by SIGPIPE, which pipefail reports as a failure.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
deb=$("$here/package.sh" "$@" | tail -n 1)
export QT_QPA_PLATFORM=offscreen

scratch=$(mktemp -d /tmp/kavro-package-XXXXXX)
sim=
cleanup() {
  if [ -n "$sim" ]; then kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "package test: $*" >&2; exit 1; }
step() { echo "package test: $*"; }

step "$deb"
lintian_out=$(lintian --fail-on error "$deb" 2>&1 | grep -v '^running with root privileges' || true)
[ -n "$lintian_out" ] && echo "$lintian_out"
grep -q '^E: ' <<<"$lintian_out" && fail "lintian reports errors"
step "lintian: no errors"

root=$scratch/root
dpkg -x "$deb" "$root"
for f in usr/bin/kavrotool usr/bin/kavroctl usr/bin/kavro-sim usr/bin/kavrotool-drive \
         usr/share/kavrotool/logo.bmp usr/share/kavrotool/kavro.bmp \
         usr/share/applications/kavrotool.desktop usr/share/icons/hicolor/scalable/apps/kavrotool.svg \
         usr/share/man/man1/kavrotool.1.gz usr/share/man/man1/kavroctl.1.gz usr/share/man/man1/kavro-sim.1.gz \
         usr/share/man/man1/kavrotool-drive.1.gz usr/share/bash-completion/completions/kavroctl; do
  [ -e "$root/$f" ] || fail "the package lacks /$f"
done
desktop-file-validate "$root/usr/share/applications/kavrotool.desktop" | grep -v ': hint: ' || true
desktop-file-validate "$root/usr/share/applications/kavrotool.desktop" >/dev/null ||
  fail "desktop-file-validate refuses the menu entry"
for page in kavrotool kavroctl kavro-sim kavrotool-drive; do
  man -l "$root/usr/share/man/man1/$page.1.gz" 2>/dev/null | grep "^NAME" >/dev/null ||
    fail "man does not show the page of $page"
done
step "files, menu entry and manual pages in place"

version=$(dpkg-deb -f "$deb" Version)
[ "$("$root/usr/bin/kavrotool" --version)" = "kavrotool $version" ] ||
  fail "kavrotool --version does not print the package's version $version"
"$root/usr/bin/kavrotool" --help | grep -- '--device-ip' >/dev/null || fail "kavrotool --help lists no options"
step "kavrotool --version: kavrotool $version"
[ "$("$root/usr/bin/kavroctl" --version)" = "kavroctl $version" ] ||
  fail "kavroctl --version does not print the package's version $version"
readelf -d "$root/usr/bin/kavroctl" | grep -i 'NEEDED.*libQt' >/dev/null && fail "the installed kavroctl needs Qt"
step "kavroctl --version: kavroctl $version, no Qt library needed"

# The completion as bash-completion loads it for the first "kavroctl <TAB>": with its own
# helpers when it is installed, otherwise with the two it relies on, kept to their core.
completion=$root/usr/share/bash-completion/completions/kavroctl
complete_words() {  # complete_words WORD...: the candidates for the last word
  PATH="$root/usr/bin:$PATH" bash -c '
    if [ -r /usr/share/bash-completion/bash_completion ]; then
      source /usr/share/bash-completion/bash_completion
    else
      _init_completion() { cur=${COMP_WORDS[COMP_CWORD]}; prev=${COMP_WORDS[COMP_CWORD-1]}
                           words=("${COMP_WORDS[@]}"); cword=$COMP_CWORD; }
      _filedir() { COMPREPLY=(); }
    fi
    source "$0"
    COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _kavroctl
    printf "%s\n" "${COMPREPLY[@]}"' "$completion" "$@"
}
[ "$(complete_words kavroctl -d 10.0.0.5 ba)" = backup ] || fail "the completion does not complete a command"
[ "$(complete_words kavroctl backup --items db-items,stats-del)" = db-items,stats-deliverers ] ||
  fail "the completion does not complete an item key"
complete_words kavroctl journal --l | grep -x -- --list >/dev/null || fail "the completion does not complete an option"
step "kavroctl's bash completion completes commands, item keys and options"

# drive NAME BINARY DIR SCRIPT [OPTIONS...]: runs a driver in DIR, transcript in $scratch/NAME.txt
drive() {
  local name=$1 binary=$2 dir=$3 script=$4; shift 4
  printf '%b' "$script" > "$scratch/$name.script"
  (cd "$dir" && "$binary" "$@" "$scratch/$name.script" > "$scratch/$name.txt" 2> "$scratch/$name.err") ||
    { cat "$scratch/$name.txt" "$scratch/$name.err"; fail "$name: the driver failed"; }
}

# A backup of the installed simulator, on the first pair of ports nobody else holds.
work=$scratch/work
mkdir -p "$work"
backup=$work/shop.kvb
ok=
for local_port in $(seq 40300 2 40398); do
  device_port=$((local_port + 1))
  "$root/usr/bin/kavro-sim" --ip 127.0.0.1 --port "$device_port" --storage "$scratch/terminal.dat" \
    > "$scratch/sim.log" 2>&1 &
  sim=$!
  for _ in $(seq 50); do grep -q '^ready' "$scratch/sim.log" && break; sleep 0.1; done
  if grep -q '^ready' "$scratch/sim.log"; then
    drive backup "$root/usr/bin/kavrotool-drive" "$work" \
      "type main 1003 127.0.0.1\npage 3\ntype page 1009 $backup\nclick page 1008\nclose\n" \
      --local-port "$local_port" --device-port "$device_port" --time-scale 0.1
    grep -q 'bind() failed: EADDRINUSE' "$scratch/backup.txt" || ok=1
  fi
  kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; sim=
  [ -n "$ok" ] && break
done
[ -n "$ok" ] || fail "no free pair of ports between 40300 and 40399"
grep -qx 'info: Backup completed successfully' "$scratch/backup.txt" ||
  { cat "$scratch/backup.txt"; fail "the backup of the simulated terminal did not complete"; }
grep -q '^error: ' "$scratch/backup.txt" && { cat "$scratch/backup.txt"; fail "an error box during the backup"; }
[ "$(stat -c %s "$backup")" -gt 8 ] || fail "the backup file holds no sections"
step "backup of the installed kavro-sim: $(stat -c %s "$backup") bytes"

# The installed kavroctl against the installed kavro-sim on the same storage: it finds the
# terminal, and its backup is the window's byte for byte. Any local port does for it.
export KAVRO_LOOPBACK_ONLY=1
ok=
for device_port in $(seq 40301 2 40399); do
  "$root/usr/bin/kavro-sim" --ip 127.0.0.1 --port "$device_port" --storage "$scratch/terminal.dat" \
    > "$scratch/sim.log" 2>&1 &
  sim=$!
  for _ in $(seq 50); do grep -q '^ready' "$scratch/sim.log" && break; sleep 0.1; done
  grep -q '^ready' "$scratch/sim.log" && ok=1 && break
  kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; sim=
done
[ -n "$ok" ] || fail "no free device port between 40301 and 40399 for kavroctl's terminal"
ctl() {
  (cd "$work" && "$root/usr/bin/kavroctl" --device-port "$device_port" --local-port 0 \
     --broadcast 127.255.255.255 --time-scale 0.1 "$@")
}
ctl scan > "$scratch/scan.txt" 2> "$scratch/scan.err" || { cat "$scratch/scan.err"; fail "kavroctl scan failed"; }
grep -Eqx '127\.0\.0\.1 [0-9A-F]{128}' "$scratch/scan.txt" || { cat "$scratch/scan.txt"; fail "kavroctl scan found no terminal"; }
written=$(ctl -d 127.0.0.1 backup -o ctl.kvb 2> "$scratch/ctl.err") ||
  { cat "$scratch/ctl.err"; fail "kavroctl backup failed"; }
[ "$written" = "$work/ctl.kvb" ] || fail "kavroctl backup printed [$written], not the file it wrote"
cmp -s "$work/ctl.kvb" "$backup" || fail "kavroctl's backup differs from kavrotool-drive's of the same terminal"
ctl items "$work/ctl.kvb" | grep "^db-items	Database: Items	" >/dev/null || fail "kavroctl items does not list the backup's items"
kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; sim=
step "backup of the installed kavro-sim by the installed kavroctl: the same $(stat -c %s "$work/ctl.kvb") bytes"

# The pictures: started from an empty folder, the installed program shows the window it
# shows beside its pictures; a copy of it outside the installed tree shows none.
mkdir -p "$scratch/empty" "$scratch/holds" "$scratch/elsewhere"
cp "$root/usr/share/kavrotool/"*.bmp "$scratch/holds/"
cp "$root/usr/bin/kavrotool-drive" "$scratch/elsewhere/"
drive installed "$root/usr/bin/kavrotool-drive" "$scratch/empty" "shot $scratch/installed.png\n"
drive beside "$root/usr/bin/kavrotool-drive" "$scratch/holds" "shot $scratch/beside.png\n"
drive elsewhere "$scratch/elsewhere/kavrotool-drive" "$scratch/empty" "shot $scratch/elsewhere.png\n"
grep -q '^log: lasterr=' "$scratch/installed.txt" &&
  { cat "$scratch/installed.txt"; fail "started from an empty folder, the installed program misses a picture"; }
[ "$(grep -c '^log: lasterr=' "$scratch/elsewhere.txt")" -eq 2 ] ||
  fail "a copy outside the installed tree should miss both pictures"
cmp -s "$scratch/installed.png" "$scratch/beside.png" ||
  fail "the window started from an empty folder differs from the one started beside the pictures"
cmp -s "$scratch/installed.png" "$scratch/elsewhere.png" &&
  fail "the window looks the same without its pictures"
step "the installed program finds its pictures from an empty folder"
step "passed"
