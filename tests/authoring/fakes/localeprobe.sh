#!/bin/sh
# Put in place of a fake tool, whose own script lies beside it as <name>.real: records the locale
# the tool was started in (its locale variables, then a number as the C library prints it) in
# $FAKE_RECORD_DIR/<name>.locale, then runs the fake.
{
    printf 'LC_ALL=%s LANGUAGE=%s\n' "${LC_ALL-unset}" "${LANGUAGE-unset}"
    /usr/bin/env printf '%.1f\n' 0.5
} > "$FAKE_RECORD_DIR/$(basename "$0").locale"
exec "$0.real" "$@"
