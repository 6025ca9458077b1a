#!/bin/sh
# Seeds of the line-cutter fuzzer: an options byte, a cut byte, then output as the tools print it.
#   linecutter.sh <folder>
set -eu
out=$1
seed() {
    printf "$2" > "$out/$1"
}
seed engine '\002\040orvi burner rom 0\n  Does write CD-R media\r\nvendor:ACME Writer via usb\000orvi burner rom 1\rlast'
seed pieces '\001\023STAT: VOBU 10 at 2MB, 1 PGCs\rSTAT: VOBU 20 at 4MB\n\n**ERROR: [mplex] x\nlast'
seed both '\003\005a\r\n\000\000b\n\r\rc'
seed plain '\000\010caf\303\251\n\n\r\n'
