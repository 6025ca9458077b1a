#!/bin/sh
# Runs a test program with folders of its own: test-sandbox.sh <sandbox folder> <program> [args...]
set -eu
sandbox=$1
shift
rm -rf "$sandbox"
mkdir -p "$sandbox/home" "$sandbox/config" "$sandbox/data" "$sandbox/cache" "$sandbox/runtime" "$sandbox/tmp"
chmod 700 "$sandbox/runtime"
HOME=$sandbox/home
XDG_CONFIG_HOME=$sandbox/config
XDG_DATA_HOME=$sandbox/data
XDG_CACHE_HOME=$sandbox/cache
XDG_RUNTIME_DIR=$sandbox/runtime
TMPDIR=$sandbox/tmp
export HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR TMPDIR
exec "$@"
