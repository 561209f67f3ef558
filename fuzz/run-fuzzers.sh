#!/usr/bin/env bash
# Runs every fuzz target of a DORIVA_FUZZ build for SECONDS each and prints, per target, the
# executions and the findings (inputs that crashed, leaked, ran out of memory or time).
#   run-fuzzers.sh BUILD_DIR FIXTURE_DIR WORK_DIR SECONDS
# The corpus each target grows is kept in WORK_DIR/corpus/TARGET and used again by later runs;
# findings go to WORK_DIR/findings/TARGET. Exits 1 when any target has a finding.
set -euo pipefail

build=${1:?usage: run-fuzzers.sh BUILD_DIR FIXTURE_DIR WORK_DIR SECONDS}
fixtures=${2:?}
work=${3:?}
seconds=${4:?}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# The inputs never need a network; where the system allows it, they run without one at all.
isolate=()
if command -v unshare >/dev/null && unshare -n true 2>/dev/null; then isolate=(unshare -n); fi

# Seeds: text files committed under seeds/NAME, and for the decoder the small media fixtures.
seed_dirs() {  # seed_dirs TARGET -> directories to read seeds from
    local target=$1 name=${1%_fuzz}
    [ -d "$here/seeds/$name" ] && printf '%s\n' "$here/seeds/$name"
    case "$target" in
        decoder_*)
            local media="$work/seeds/media"
            mkdir -p "$media"
            find "$fixtures" -maxdepth 1 -type f ! -name '.*' -size -64k -exec cp -u {} "$media/" \;
            printf '%s\n' "$media"
            ;;
    esac
}

status=0
total_findings=0
for bin in "$build"/fuzz/*_fuzz; do
    [ -x "$bin" ] || continue
    target=$(basename "$bin")
    corpus="$work/corpus/$target"
    findings="$work/findings/$target"
    log="$work/logs/$target.log"
    mkdir -p "$corpus" "$findings" "$(dirname "$log")"
    mapfile -t seeds < <(seed_dirs "$target")
    before=$(find "$findings" -type f | wc -l)
    # -timeout: one input past 10 s is a hang (the decoder's own budget is 1 s);
    # -rss_limit_mb: one past 2 GB of memory is a finding too.
    "${isolate[@]}" "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "${seeds[@]}" >"$log" 2>&1 || true
    after=$(find "$findings" -type f | wc -l)
    new=$((after - before))
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    size=$(find "$corpus" -type f | wc -l)
    # libFuzzer prints no statistics when it stops on a finding: the counts are then its last
    # progress line's.
    [ -n "$runs" ] || runs=$(sed -nE 's/^#([0-9]+).*/\1/p' "$log" | tail -1)
    [ -n "$speed" ] || speed=$(sed -nE 's|.*exec/s: ([0-9]+).*|\1|p' "$log" | tail -1)
    echo "$target: ${runs:-0} executions (${speed:-0}/s) in ${seconds} s, corpus ${size}, findings ${new}"
    if [ "$new" -gt 0 ]; then
        status=1
        total_findings=$((total_findings + new))
        grep -m3 -E '^==[0-9]+==ERROR|SUMMARY|runtime error' "$log" || true
        ls -t "$findings" | head -"$new" | sed "s|^|  $findings/|"
    elif ! grep -q '^stat::number_of_executed_units' "$log"; then
        # Stopped without a finding and without its statistics: something outside libFuzzer.
        echo "$target: stopped early; see $log"
        tail -5 "$log"
        status=1
    fi
done
echo "fuzz: findings ${total_findings}"
exit $status
