#!/bin/sh
# Seeds of the tool-output fuzzer: a reader byte, a cut byte, then output as the tools print it.
#   tooloutput.sh <folder>
set -eu
out=$1
seed() {
    printf "$2" > "$out/$1"
}
seed drivelist '\000\040orvi burner rom 0\n  Does write CD-R media\n  Does write DVD+R DL media\nvendor:ACME  Writer via usb\norvi burner rom 1\r\n  Does write BD-RE media\rvendor:TWIN Drive via scsi [sr1]'
seed disc '\001\020Available Write Speeds: 22160, 11080, 16620\ndisc blank status:1\ncd type:DVD+R\nwrite speed:22160\ncapacity:4700372992\n'
seed discunknown '\001\005Available Write Speeds: unknown\ndisc blank status:0\ncd type:Unknown\ncapacity:99999999999999999999\n'
seed bus '\002\011scsibus0:\n\t0,0,0\t  0) '"'"'ACME    '"'"' '"'"'Writer          '"'"' '"'"'1.0 '"'"' Removable CD-ROM\n\t0,12,0\t 12) '"'"'X'"'"' '"'"'Y'"'"' '"'"'1'"'"' Disk\n'
seed diskstatus '\003\001Mounted media type: DVD+R\ndisk status:              empty\n'
seed watcher '\004\000Device Name: ACME Writer via usb;Disc Type: DVD+R;Disc Status: blank;Disc Present: YES\nremove device: ACME Writer via usb\nDevice Name: A;Disc Type: No Disc;Disc Status: none;Disc Present: NO\n'
seed plist '\005\000<?xml version="1.0"?>\n<plist version="1.0"><dict><key>log</key><integer>1</integer><key>bsisoxml</key><false/><key>x</key><array><string>a</string></array></dict></plist>\n'
