#!/bin/sh
# Tells the locale it was started in: its locale variables, then a number as the C library prints it.
printf 'LC_ALL=%s LANGUAGE=%s\n' "${LC_ALL-unset}" "${LANGUAGE-unset}"
exec /usr/bin/env printf '%.1f\n' 0.5
