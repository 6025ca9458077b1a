#!/bin/sh
# Seeds of the stream fuzzer: step lists (kind, index, 32-bit little-endian value) that move
# data through the ring, wrap it, end and stop the stream, and corrupt its control block.
#   conduitstream.sh <folder>
set -eu
out=$1
seed() {
    printf "$2" > "$out/$1"
}
# write 1000, read 1000, every query
seed move '\001\000\350\003\000\000\002\000\350\003\000\000\005\000\000\000\000\000'
# write 60000, read 60000, write 10000 over the ring's end, query, read 10000
seed wrap '\001\000\140\352\000\000\002\000\140\352\000\000\001\000\020\047\000\000\005\000\000\000\000\000\002\000\020\047\000\000'
# write 1000, byte count set to the most negative value, query, read, write
seed corrupt '\001\000\350\003\000\000\000\010\000\000\000\200\005\000\000\000\000\000\002\000\350\003\000\000\001\000\350\003\000\000'
# write 1000, ring size beyond the segment, read 500
seed ringsize '\001\000\350\003\000\000\000\006\000\000\002\000\002\000\364\001\000\000'
# waiting write of 70000 and waiting read of 500 on a stopped stream
seed stopped '\003\000\160\021\001\000\004\000\364\001\000\000'
# write 100, image size 1 << 32 and end, read 65536 (the rest), query
seed ended '\001\000\144\000\000\000\006\040\001\000\000\000\002\000\000\000\001\000\005\000\000\000\000\000'
# write 1000, overwrite the first words of the wake-up segment, write and read again
seed wake '\001\000\350\003\000\000\007\001\377\377\377\377\007\002\005\000\000\000\001\000\350\003\000\000\002\000\320\007\000\000'
