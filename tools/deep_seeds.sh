#!/usr/bin/env bash
# The edit properties' deep profile under several Hypothesis seeds at once:
# one process a seed, each in its own copy of the tree (so its own
# .hypothesis database), all testing one release build of the checkout as it
# stands, uncommitted edits included. Run from anywhere:
#
#     tools/deep_seeds.sh            # seeds 1 to 8
#     tools/deep_seeds.sh 4 15       # the seeds given
#
# Needs the README's two environments: .venv (cmake, ninja) and .venv-test
# (pytest, hypothesis, no module installed). The copies and each seed's log
# go to $FW_DEEP_DIR (build/deep by default), emptied first; the checkout can
# be edited and rebuilt while the seeds run. Each process runs under nice.
# Exit status 0 when every seed passed.
set -euo pipefail

# All in one function, which bash reads whole before it runs: the script can
# then be edited while it runs.
main() {
    root=$(cd "$(dirname "$0")/.." && pwd)
    cd "$root"
    seeds=("$@")
    [ ${#seeds[@]} -gt 0 ] || seeds=(1 2 3 4 5 6 7 8)
    for s in "${seeds[@]}"; do
        [[ $s =~ ^[0-9]+$ ]] || { echo "deep_seeds: a seed is a number, not '$s'" >&2; exit 2; }
    done
    python=$root/.venv-test/bin/python
    [ -x "$python" ] || { echo "deep_seeds: no $python (see the README's Develop section)" >&2; exit 2; }
    [ -x "$root/.venv/bin/cmake" ] || { echo "deep_seeds: no cmake in $root/.venv (see the README's Develop section)" >&2; exit 2; }
    out=${FW_DEEP_DIR:-$root/build/deep}

    # One release build (the CI's flags), for the interpreter of .venv, with at
    # most three build jobs unless CMAKE_BUILD_PARALLEL_LEVEL says otherwise.
    export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-3}
    PATH="$root/.venv/bin:$PATH" cmake --preset release >/dev/null
    PATH="$root/.venv/bin:$PATH" cmake --build --preset release >/dev/null
    so=$(ls build/release/folioweave_rs*.so)

    rm -rf "$out"
    mkdir -p "$out"
    for s in "${seeds[@]}"; do
        copy=$out/seed-$s
        mkdir -p "$copy"
        # The tree as it stands: tracked and new files, without what git ignores.
        git ls-files -z --cached --others --exclude-standard \
            | tar --null --files-from=- --ignore-failed-read -cf - 2>/dev/null | tar -xf - -C "$copy"
        cp "$so" "$copy/"
    done

    started=$(date +%s)
    pids=()
    for s in "${seeds[@]}"; do
        (
            cd "$out/seed-$s"
            rc=0
            FW_PROPERTIES=deep PYTHONPATH=. nice "$python" -m pytest -q -p no:cacheprovider tests -m properties \
                --hypothesis-seed="$s" --hypothesis-show-statistics >"$out/seed-$s.log" 2>&1 || rc=$?
            # The processor time the seed took (user, then system), which is
            # what one core alone would need.
            times >"$out/seed-$s.times"
            echo "processor time, user and system: $(tail -n 1 "$out/seed-$s.times")" >>"$out/seed-$s.log"
            echo "$rc" >"$out/seed-$s.rc"
        ) &
        pids+=($!)
    done
    wait "${pids[@]}"

    failed=0
    for s in "${seeds[@]}"; do
        rc=$(cat "$out/seed-$s.rc")
        [ "$rc" = 0 ] || failed=1
        printf 'seed %s: %s; %s (exit %s)\n' "$s" "$(tail -n 2 "$out/seed-$s.log" | head -n 1)" \
            "$(tail -n 1 "$out/seed-$s.log")" "$rc"
    done
    echo "all seeds: $(( $(date +%s) - started )) s; logs in $out"
    return "$failed"
}

main "$@"
