#!/bin/sh
# A burn agent that answers a disc query only when the drive came as one argument, exactly, and
# reports an erase as done.
case "$1" in
-minfo)
    [ "$#" -eq 2 ] && [ "$2" = 'ODD "Name" $(touch x) -v; via usb' ] && printf 'cd type:DVD+RW\ncapacity:1\n'
    ;;
-erase)
    printf '\nbegin erasing...\nerasing...\nsucceed.\n\nfinished erase...\n'
    ;;
esac
