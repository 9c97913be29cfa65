# Shared helpers of the peer comparison scripts (sourced, not run).
# Peers are Debian packages, installed here when missing, and run on ptys of this machine.

ensure_pkg() {
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' && continue
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$p" >/dev/null 2>&1 ||
            { apt-get update -q >/dev/null 2>&1 && DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$p" >/dev/null 2>&1; } ||
            echo "(could not install $p)" >&2
    done
}

# CPU time (ms) and context switches of a process and its threads over `secs` seconds.
# Prints "cpu_ms switches".
cpu_over() {
    local pid=$1 secs=$2
    read_stat() {
        local u s
        read -r u s < <(awk '{print $14, $15}' "/proc/$pid/stat")
        local sw
        sw=$(awk '/ctxt_switches/ {n += $2} END {print n}' /proc/"$pid"/task/*/status 2>/dev/null)
        echo $((u + s)) "$sw"
    }
    local a b
    a=$(read_stat) || return 1
    sleep "$secs"
    b=$(read_stat) || return 1
    local hz
    hz=$(getconf CLK_TCK)
    set -- $a $b
    echo $(( ($3 - $1) * 1000 / hz )) $(( $4 - $2 ))
}

# Waits until a command succeeds, up to `secs` seconds.
wait_for() {
    local secs=$1
    shift
    local end=$((SECONDS + secs))
    until "$@" >/dev/null 2>&1; do
        [ $SECONDS -ge $end ] && return 1
        sleep 0.1
    done
}

row() {  # measurement ours peer ratio target met
    printf '%-44s %12s %12s %8s %-22s %s\n' "$@"
}
