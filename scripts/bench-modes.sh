# shellcheck shell=bash
# Modes of scripts/bench.sh that look at the benchmark program from outside, sourced by it after
# env.sh: --scale reads the kernel's own figures of the process (per-thread CPU time and runs from
# /proc/PID/task/*/schedstat, threads, private memory from /proc/PID/smaps_rollup), and
# --contention runs the pacing rows on two cores beside busy threads.

QL_BENCH_EXE=${QL_BENCH_EXE:-$QL_BUILD_DIR/bench/bench.exe}

# The Linux process under $1 (itself or a descendant) that runs bench.exe: the deepest such.
ql_bench_linux_pid() {
    local queue=("$1") found="" p c
    while [ ${#queue[@]} -gt 0 ]; do
        p=${queue[0]}
        queue=("${queue[@]:1}")
        if tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null | grep -q 'bench\.exe'; then found=$p; fi
        for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do queue+=("$c"); done
    done
    echo "$found"
}

ql_proc_threads() { find "/proc/$1/task" -mindepth 1 -maxdepth 1 | wc -l; }
# Private memory in KiB (clean and dirty pages no other process shares).
ql_proc_private_kib() { awk '/^Private_(Clean|Dirty):/ { kib += $2 } END { print kib + 0 }' \
    "/proc/$1/smaps_rollup"; }
# The sum over the process's threads of their time on a processor (ns) and of their runs there
# (each wake, or each return after being preempted), as "ns runs".
ql_proc_sched() { cat /proc/"$1"/task/*/schedstat 2>/dev/null |
    awk '{ ns += $1; runs += $3 } END { printf "%d %d\n", ns, runs }'; }

# One held run: "bench.exe --hold KIND N", looked at before anything is built and while N run for
# SECONDS. Prints "threads private_kib cpu_ns runs base_threads base_private_kib wall_ns".
ql_scale_reading() {
    local kind=$1 n=$2 seconds=$3 line pid base_threads base_kib sched0 sched1 t0 t1 threads kib
    coproc HELD { ql_wine_for "$QL_BENCH_EXE" --hold "$kind" "$n" 2>/dev/null; }
    local out=${HELD[0]} in=${HELD[1]} held_pid=$HELD_PID
    # On a failure the program's standard input is closed, which ends it, and it is waited for.
    ql_scale_give_up() {
        echo "bench.sh: --hold $kind $n: $1" >&2
        eval "exec $in>&-"
        wait "$held_pid" 2>/dev/null || true
        return 1
    }
    read -r line <&"$out" || { ql_scale_give_up "ended before it started"; return 1; }
    [ "${line%$'\r'}" = base ] || { ql_scale_give_up "said: $line"; return 1; }
    pid=$(ql_bench_linux_pid "$held_pid")
    [ -n "$pid" ] || { ql_scale_give_up "its Linux process was not found"; return 1; }
    base_threads=$(ql_proc_threads "$pid")
    base_kib=$(ql_proc_private_kib "$pid")
    echo >&"$in"
    read -r line <&"$out" || { ql_scale_give_up "ended while starting"; return 1; }
    [ "${line%$'\r'}" = running ] || { ql_scale_give_up "said: $line"; return 1; }
    sleep 1  # the streams' first buffers and the graphs' start lead are behind
    t0=$(date +%s%N)
    sched0=$(ql_proc_sched "$pid")
    sleep "$seconds"
    sched1=$(ql_proc_sched "$pid")
    t1=$(date +%s%N)
    threads=$(ql_proc_threads "$pid")
    kib=$(ql_proc_private_kib "$pid")
    echo >&"$in"
    wait "$held_pid" || true
    read -r ns0 runs0 <<<"$sched0"
    read -r ns1 runs1 <<<"$sched1"
    echo "$threads $kib $((ns1 - ns0)) $((runs1 - runs0)) $base_threads $base_kib $((t1 - t0))"
}

# Per stream (or floor thread), from a reading: threads, private MiB, % of a core, runs/s.
ql_scale_per_stream() {
    awk -v n="$1" '{ printf "%.2f %.3f %.3f %.1f\n", ($1 - $5) / n, ($2 - $6) / 1024 / n,
        $3 / $7 * 100 / n, $4 / ($7 / 1e9) / n }' <<<"$2"
}

ql_scale_row() {
    awk -v what="$1" -v ours="$2" -v ref="$3" 'BEGIN {
        ratio = ref > 0 ? sprintf("%.2f", ours / ref) : "n/a"
        printf "%-34s %-26s %11.3f  %-28s %10.3f  %8s\n", what, "filter into a grabber", ours,
            "floor, same waits", ref, ratio }'
}

# --scale [N...]: threads, private memory, CPU and runs per stream at 1, 16, 64 and 256 streams
# (or the counts given), each beside the floor's threads at the same count, read by the kernel.
ql_bench_scale() {
    local seconds=${QL_SCALE_SECONDS:-5} counts=("$@") n ours floor
    [ ${#counts[@]} -gt 0 ] || counts=(1 16 64 256)
    echo "per stream, read from /proc/PID/task/*/schedstat and smaps_rollup over $seconds s" \
        "of running (threads and private memory: above the process before any stream)"
    printf "%-34s %-26s %11s  %-28s %10s  %8s\n" figure ours value against value ratio
    for n in "${counts[@]}"; do
        ours=$(ql_scale_reading filter "$n" "$seconds") || { echo "filter x $n failed"; continue; }
        floor=$(ql_scale_reading floor "$n" "$seconds") || { echo "floor x $n failed"; continue; }
        read -r ot om oc ow <<<"$(ql_scale_per_stream "$n" "$ours")"
        read -r ft fm fc fw <<<"$(ql_scale_per_stream "$n" "$floor")"
        ql_scale_row "$n stream(s), threads/stream" "$ot" "$ft"
        ql_scale_row "$n stream(s), private MiB/stream" "$om" "$fm"
        ql_scale_row "$n stream(s), cpu/stream (% core)" "$oc" "$fc"
        ql_scale_row "$n stream(s), runs/s per stream" "$ow" "$fw"
        read -r threads kib _ <<<"$ours"
        echo "  $n stream(s): the process ran $threads threads, $((kib / 1024)) MiB private"
    done
}

# --contention: the pacing rows on two processors shared with 4 busy loops, with the streaming
# threads' media priority asked and not asked; then, as root, the same with the whole process
# under the real-time scheduler (chrt -r 10), the stand-in here for what the asked priority gives
# on Windows, where the wine server of this runtime applies none.
ql_bench_contention() {
    local last=$(($(nproc) - 1)) cores busy=() lever
    cores=${QL_BENCH_CORES:-$((last - 1)),$last}
    for _ in 1 2 3 4; do
        taskset -c "$cores" bash -c 'while :; do :; done' &
        busy+=($!)
    done
    # shellcheck disable=SC2064  # the loops' ids are known now
    trap "kill ${busy[*]} 2>/dev/null" EXIT
    echo "processors $cores, shared with 4 busy loops (pids ${busy[*]})"
    for lever in on off; do
        echo
        echo "== priority lever $lever"
        taskset -c "$cores" "$QL_ROOT/scripts/wine-run.sh" "$QL_BENCH_EXE" --contention "$lever"
    done
    if [ "$(id -u)" -eq 0 ] && command -v chrt >/dev/null; then
        for lever in on off; do
            echo
            echo "== priority lever $lever, the process under chrt -r 10"
            taskset -c "$cores" chrt -r 10 "$QL_ROOT/scripts/wine-run.sh" "$QL_BENCH_EXE" \
                --contention "$lever"
        done
    else
        echo "(not root: the rows under chrt -r 10 are left out)"
    fi
    kill "${busy[@]}" 2>/dev/null
    wait "${busy[@]}" 2>/dev/null || true
    trap - EXIT
}
