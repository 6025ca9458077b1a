#!/bin/sh
# A tool that never ends by itself: it prints its process id (the sleep keeps it) and half a line.
printf '%s\nhalf' $$
exec sleep 600
