#!/bin/sh
# A device watcher tool whose event lines arrive cut across reads, ended by CR LF and a lone CR.
printf 'Device Name: CUT Drive via usb;Disc Ty'
sleep 0.3
printf 'pe: DVD+R;Disc Status: blank;Disc Present: YES\r\n'
sleep 0.3
printf 'remove device: GONE Drive via atapi\r'
exec sleep 600
