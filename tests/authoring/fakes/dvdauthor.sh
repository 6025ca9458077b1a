#!/bin/sh
# Stand-in for the DVD folder builder. Records its arguments, TV standard, the real folder it starts
# in, the one its output's VIDEO_TS leads to and whether the output folder already held a DVD, then
# behaves as $FAKE_DVDAUTHOR says (default: copies $FAKE_STDERR_FILE to standard error, makes a
# VIDEO_TS folder and succeeds).
record=${FAKE_RECORD_DIR:-.}
printf '%s\n' "$@" > "$record/dvdauthor.args"
echo "${VIDEO_FORMAT:-unset}" > "$record/dvdauthor.format"
echo $$ > "$record/dvdauthor.pid"
output=$2
pwd -P > "$record/dvdauthor.cwd"
(cd "$output/VIDEO_TS" 2>/dev/null && pwd -P) > "$record/dvdauthor.videots"
held="$(ls -A "$output/VIDEO_TS" 2>/dev/null)$(ls -A "$output/AUDIO_TS" 2>/dev/null)"
if [ -n "$held" ]; then echo yes; else echo no; fi > "$record/dvdauthor.earlier"

case "${FAKE_DVDAUTHOR:-ok}" in
ok)
    if [ -n "$FAKE_STDERR_FILE" ]; then cat "$FAKE_STDERR_FILE" >&2; fi
    mkdir -p "$output/VIDEO_TS" "$output/AUDIO_TS"
    : > "$output/VIDEO_TS/VIDEO_TS.IFO" ;;
split-progress)
    printf 'STAT: VOBU 10 at 2M' >&2
    sleep 0.3
    printf 'B, 1 PGCs\rSTAT: VOBU 20 at 4MB, 1 PGCs' >&2
    sleep 0.3
    printf '\n' >&2 ;;
swap)
    # The DVD folder's VIDEO_TS moved away and another folder put at its name before the writing.
    mv "$FAKE_DVD_FOLDER/VIDEO_TS" "$FAKE_DVD_FOLDER/VIDEO_TS.moved" && mkdir "$FAKE_DVD_FOLDER/VIDEO_TS"
    : > "$output/VIDEO_TS/VIDEO_TS.IFO" ;;
fail) echo "ERR:  Cannot open VOB" >&2; exit 2 ;;
crash) kill -SEGV $$ ;;
hang) exec sleep 30 ;;
esac
exit 0
