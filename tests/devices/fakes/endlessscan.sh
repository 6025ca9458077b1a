#!/bin/sh
# A burn agent whose drive scan lists one drive and then never ends; it leaves its process id in
# "started" (the sleep keeps that id).
printf 'orvi burner rom 0\n  Does write CD-R media\nvendor:SLOW Drive via usb\n'
echo $$ > started
exec sleep 600
