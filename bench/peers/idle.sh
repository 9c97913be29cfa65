#!/usr/bin/env bash
# Idle CPU over 10 seconds: our programs waiting for input beside terminal programs doing
# the same. Nothing here fails: the table is the result.
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
bin=${LT_BIN:-build/bin}
secs=${IDLE_SECONDS:-10}
ensure_pkg tmux picocom tio socat
work=$(mktemp -d)
trap 'tmux -L ltbench kill-server 2>/dev/null; rm -rf "$work"' EXIT

measure_tmux() {  # name command...
    local name=$1
    shift
    tmux -L ltbench new-session -d -s "$name" -x 100 -y 30 "$*"
    sleep 1
    local pid
    pid=$(tmux -L ltbench list-panes -t "$name" -F '#{pane_pid}')
    # the program itself, not the shell tmux started
    local child
    child=$(pgrep -P "$pid" | head -1)
    [ -n "$child" ] && pid=$child
    cpu_over "$pid" "$secs"
    tmux -L ltbench kill-session -t "$name" 2>/dev/null
}

printf '%-44s %12s %12s\n' "idle for ${secs}s" "cpu ms" "switches"
if [ -x "$bin/linetap" ]; then
    r=$(measure_tmux lt "exec $bin/linetap --com1 none --com2 none")
    printf '%-44s %12s %12s\n' "linetap at the main menu" $r
fi
socat -d -d pty,raw,echo=0,link="$work/a" pty,raw,echo=0,link="$work/b" 2>/dev/null &
relay=$!
wait_for 5 test -e "$work/b"
r=$(cpu_over $relay "$secs")
printf '%-44s %12s %12s\n' "socat relaying two idle ptys" $r
if [ -x "$bin/devchat" ]; then
    r=$(measure_tmux dc "exec $bin/devchat $work/a")
    printf '%-44s %12s %12s\n' "devchat on a quiet pty" $r
fi
if command -v picocom >/dev/null; then
    r=$(measure_tmux pc "exec picocom -q $work/a")
    printf '%-44s %12s %12s\n' "picocom on a quiet pty" $r
fi
if command -v tio >/dev/null; then
    r=$(measure_tmux tio "exec tio $work/a")
    printf '%-44s %12s %12s\n' "tio on a quiet pty" $r
fi
if [ -x "$bin/xios-host" ] && [ -e "$bin/VANTOF16" ]; then
    (cd "$work" && exec "$bin/xios-host" "$bin/VANTOF16" >/dev/null 2>&1) &
    xh=$!
    sleep 2
    r=$(cpu_over $xh "$secs")
    printf '%-44s %12s %12s\n' "xios-host with 16 quiet ports" $r
    kill $xh 2>/dev/null
fi
kill $relay 2>/dev/null
