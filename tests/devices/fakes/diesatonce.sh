#!/bin/sh
# A device watcher tool that ends right after its start; each start leaves a line in "starts".
echo started >> starts
exit 1
