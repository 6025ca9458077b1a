#!/bin/sh
# Fails when one of the given programs or libraries loads libQt6Widgets: nowidgets.sh <file>...
status=0
for binary in "$@"; do
    if ! libraries=$(ldd "$binary"); then
        echo "nowidgets.sh: cannot list what $binary loads" >&2
        status=1
    elif printf '%s\n' "$libraries" | grep -q 'libQt6Widgets'; then
        echo "$binary loads libQt6Widgets:" >&2
        printf '%s\n' "$libraries" | grep 'libQt6Widgets' >&2
        status=1
    fi
done
[ "$status" -eq 0 ] && echo "checked $# binaries: none loads libQt6Widgets"
exit "$status"
