#!/bin/sh
# A burn agent whose lines arrive cut across reads, with CR LF, lone CR and zero bytes for line
# ends, and a last line without one.
case "$1" in
-scanbus)
    printf 'orvi burner rom 0\n  Does wri'
    sleep 0.3
    printf 'te CD-R media\r\n  Does write DVD+RW media\rvendor:SPLIT   Dri'
    sleep 0.3
    printf 've via usb\0orvi burner rom 1\n  Does write BD-R media\nvendor:LAST Drive via atapi'
    ;;
-minfo)
    printf 'Available Write Speeds: 5540, 2770\ndisc blank status:1\ncd ty'
    sleep 0.3
    printf 'pe:DVD+RW\r\nwrite speed:5540\ncapacity:4700372992'
    ;;
esac
