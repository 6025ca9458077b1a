#!/bin/sh
# Seeds of the access list fuzzer: lists as setfacl leaves them in system.posix_acl_access (version
# 2, then {u16 tag, u16 permissions, u32 id} each, little-endian), and broken ones.
#   accesslist.sh <folder>
set -eu
out=$1
seed() {
    printf "$2" > "$out/$1"
}
# u::rwx g::r-x o::r-x, no mask
seed minimal '\002\000\000\000\001\000\007\000\377\377\377\377\004\000\005\000\377\377\377\377\040\000\005\000\377\377\377\377'
# u::rwx u:1:rwx g::r-x m::rwx o::r-x
seed named '\002\000\000\000\001\000\007\000\377\377\377\377\002\000\007\000\001\000\000\000\004\000\005\000\377\377\377\377\020\000\007\000\377\377\377\377\040\000\005\000\377\377\377\377'
# g:103:rwx masked to r-x
seed masked '\002\000\000\000\001\000\007\000\377\377\377\377\004\000\005\000\377\377\377\377\010\000\007\000\147\000\000\000\020\000\005\000\377\377\377\377\040\000\000\000\377\377\377\377'
seed header '\002\000\000\000'
seed shortentry '\002\000\000\000\001\000\007'
seed version1 '\001\000\000\000\001\000\007\000\377\377\377\377'
