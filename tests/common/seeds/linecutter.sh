#!/bin/sh
# Seeds of the line-cutter fuzzer: an options byte (bits 0-1 the options, bits 2-3 the line limit),
# three cut bytes, then output as the tools print it.
#   linecutter.sh <folder>
set -eu
out=$1
seed() {
    printf "$2" > "$out/$1"
}
seed engine '\002\040\003\100orvi burner rom 0\n  Does write CD-R media\r\nvendor:ACME Writer via usb\000orvi burner rom 1\rlast'
seed pieces '\001\023\007\031STAT: VOBU 10 at 2MB, 1 PGCs\rSTAT: VOBU 20 at 4MB\n\n**ERROR: [mplex] x\nlast'
seed both '\003\005\001\002a\r\n\000\000b\n\r\rc'
seed plain '\000\010\011\012caf\303\251\n\n\r\n'
seed cut '\016\002\005\021a line longer than the limit of sixteen\nand\r\nanother one going on without an end'
seed tiny '\005\001\002\003abc\n\nde'
