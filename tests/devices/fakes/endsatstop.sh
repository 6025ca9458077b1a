#!/bin/sh
# A tool that ends with code 3 once "stopnow" appears in its folder, its last line without an end;
# its first line comes cut across two reads, on its error channel.
printf 'rea' >&2
sleep 0.3
printf 'dy\n' >&2
while [ ! -e stopnow ]; do sleep 0.05; done
printf 'last'
exit 3
