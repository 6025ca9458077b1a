#!/bin/sh
# A burn agent that starts every command and ends without doing any: no result line.
exit 0
