#!/bin/sh
# The two steps of a fuzz test:
#   fuzz-run.sh seeds <folder> <recipe...>           remakes <folder> and runs <recipe...> <folder>
#   fuzz-run.sh run <fuzzer> <corpus> [options...]   fuzzes over <corpus>/seeds; new inputs go into
#                                                    <corpus>/found, crashing ones into <corpus>
set -eu
step=$1
shift
case $step in
seeds)
    folder=$1
    shift
    rm -rf "$folder"
    mkdir -p "$folder"
    "$@" "$folder"
    if [ -z "$(ls -A "$folder")" ]; then
        echo "fuzz-run.sh: the recipe wrote no seeds into $folder" >&2
        exit 1
    fi
    ;;
run)
    fuzzer=$1
    corpus=$2
    shift 2
    mkdir -p "$corpus/found"
    exec "$fuzzer" -artifact_prefix="$corpus/" "$@" "$corpus/found" "$corpus/seeds"
    ;;
*)
    echo "fuzz-run.sh: unknown step $step" >&2
    exit 2
    ;;
esac
