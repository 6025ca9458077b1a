#!/bin/sh
# Stand-in for the multiplexer. Records how it was called in $FAKE_RECORD_DIR, then behaves as
# $FAKE_MPLEX says (default: writes a VOB of $FAKE_VOB_BYTES bytes and succeeds).
record=${FAKE_RECORD_DIR:-.}
printf '%s\n' "$@" > "$record/mplex.args"
echo $$ > "$record/mplex.pid"

output=
while [ $# -gt 0 ]; do
    if [ "$1" = "-o" ]; then output=$2; fi
    shift
done
# The output name is a printf pattern to the real tool: "%%" stands for "%".
output=$(printf '%s' "$output" | sed 's/%%/%/g')
write_vob() { truncate -s "${FAKE_VOB_BYTES:-1048576}" "$output"; }

case "${FAKE_MPLEX:-ok}" in
ok) write_vob ;;
error) echo "**ERROR: [mplex] Could not open for writing: $output" >&2; exit 1 ;;
error-hang) echo "**ERROR: [mplex] Unable to read stream" >&2; exec sleep 30 ;;
underrun) write_vob; echo "**ERROR: [mplex] MUX STATUS: Frame data under-runs detected!" >&2; exit 1 ;;
underrun-split)
    write_vob
    printf '**ERROR: [mplex] MUX STATUS: Frame data und' >&2
    sleep 0.3
    echo 'er-runs detected!' >&2
    exit 1 ;;
underrun-unterminated)
    write_vob
    printf '**ERROR: [mplex] MUX STATUS: Frame data under-runs detected!' >&2
    exit 1 ;;
indented-error)
    echo " **ERROR: not at the start of the line" >&2
    sleep 1.5
    write_vob ;;
exit3) exit 3 ;;
crash) kill -SEGV $$ ;;
hang) exec sleep 30 ;;
esac
exit 0
