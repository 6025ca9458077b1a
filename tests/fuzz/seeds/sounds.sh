#!/bin/sh
# Seeds of the audio reader: a tenth of a second of tone in each container and codec it reads.
set -eu
folder=$1
tone() {
    rate=$1
    shift
    ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi \
        -i "aevalsrc=exprs=0.5*sin(2*PI*1000*t)|0.25*sin(2*PI*500*t):s=$rate:d=0.1" "$@"
}
tone 8000 -c:a pcm_s16le "$folder/tone.wav"
tone 8000 -c:a pcm_u8 -ac 1 "$folder/mono8.wav"
tone 11025 "$folder/tone.aiff"
tone 8000 "$folder/tone.au"
tone 8000 "$folder/tone.flac"
tone 16000 -c:a libmp3lame -b:a 32k "$folder/tone.mp3"
tone 48000 -c:a mp2 -b:a 64k "$folder/tone.mp2"
tone 48000 -c:a ac3 -b:a 64k "$folder/tone.ac3"
tone 8000 -c:a aac -b:a 24k "$folder/tone.m4a"
tone 8000 -c:a libvorbis -q:a 0 "$folder/tone.ogg"
tone 8000 -c:a wmav2 -b:a 24k "$folder/tone.wma"
# Headers that claim what no clip has: a rate of 1920295970 Hz, and 64 channels (110 bytes each).
wav_claiming() {
    { printf 'RIFF\146\000\000\000WAVEfmt \020\000\000\000\001\000'; printf "$1"; printf "$2"
      printf '\020\000data\102\000\000\000'; head -c 66 /dev/zero; } > "$3"
}
wav_claiming '\002\000\042\144\165\162' '\210\220\325\311\004\000' "$folder/rate.wav"
wav_claiming '\100\000\200\273\000\000' '\000\300\135\000\200\000' "$folder/channels.wav"
tone 8000 -c:a libopus -b:a 16k "$folder/tone.opus"
# Chains: files joined end to end, of two rates.
tone 8000 -c:a libvorbis -q:a 0 "$folder/part1.ogg"
tone 11025 -c:a libvorbis -q:a 0 -ac 1 "$folder/part2.ogg"
cat "$folder/part1.ogg" "$folder/part2.ogg" > "$folder/chained.ogg"
tone 8000 -c:a flac "$folder/part1.oga"
tone 11025 -c:a flac -ac 1 "$folder/part2.oga"
cat "$folder/part1.oga" "$folder/part2.oga" > "$folder/chained.oga"
cat "$folder/tone.opus" "$folder/tone.opus" > "$folder/chained.opus"
rm "$folder/part1.ogg" "$folder/part2.ogg" "$folder/part1.oga" "$folder/part2.oga"
# 96 bytes whose list of tags claims 1.9 GB and its one tag 1.6 GB.
{ printf 'RIFF\130\000\000\000WAVEfmt \020\000\000\000\001\000\002\000\200\273\000\000\000\356\002\000\004\000\020\000'
  printf 'LIST\000\133\106\161INFOINAM\000\330\135\137'; head -c 40 /dev/zero; } > "$folder/claims.wav"
# A clip cut short: its header tells of the whole.
tone 16000 -c:a libmp3lame -b:a 32k "$folder/cut.mp3"
size=$(wc -c < "$folder/cut.mp3")
truncate -s $((size / 2)) "$folder/cut.mp3"
# WAV kinds as users have them: a sound of size 0, a tag after the chunks, an odd 8-bit sound
# without its pad byte before a tag list, broadcast chunks before the sound, and big-endian numbers.
le32() { printf "\\$(printf %03o $(($1 & 255)))\\$(printf %03o $(($1 >> 8 & 255)))\\$(printf %03o $(($1 >> 16 & 255)))\\$(printf %03o $(($1 >> 24 & 255)))"; }
be32() { printf "\\$(printf %03o $(($1 >> 24 & 255)))\\$(printf %03o $(($1 >> 16 & 255)))\\$(printf %03o $(($1 >> 8 & 255)))\\$(printf %03o $(($1 & 255)))"; }
fmt8k() { printf 'fmt \020\000\000\000\001\000\001\000\100\037\000\000'; le32 $((8000 * $1 / 8)); printf "\\$(printf %03o $(($1 / 8)))\\000\\$(printf %03o $1)\\000"; }
tags='LIST\024\000\000\000INFOINAM\007\000\000\000title\000\000\000'
{ printf 'RIFF'; le32 836; printf 'WAVE'; fmt8k 16; printf 'data'; le32 0; head -c 800 /dev/zero; } > "$folder/unfinished.wav"
{ printf 'RIFF'; le32 836; printf 'WAVE'; fmt8k 16; printf 'data'; le32 800; head -c 800 /dev/zero
  printf 'TAG'; head -c 125 /dev/zero; } > "$folder/id3v1.wav"
{ printf 'RIFF'; le32 $((4 + 24 + 8 + 801 + 28)); printf 'WAVE'; fmt8k 8; printf 'data'; le32 801; head -c 801 /dev/zero
  printf "$tags"; } > "$folder/oddsound.wav"
{ printf 'RIFF'; le32 $((4 + 24 + 8 + 626 + 28 + 8 + 800)); printf 'WAVE'; fmt8k 16; printf 'bext'; le32 626
  head -c 602 /dev/zero; printf 'A=PCM,F=8000,W=16,M=mono'; printf "$tags"; printf 'data'; le32 800; head -c 800 /dev/zero; } \
    > "$folder/bwf.wav"
{ printf 'RIFX'; be32 $((4 + 24 + 28 + 8 + 800)); printf 'WAVEfmt \000\000\000\020\000\001\000\001\000\000\037\100\000\000\076\200\000\002\000\020'
  printf 'LIST\000\000\000\024INFOINAM\000\000\000\007title\000\000\000data'; be32 800; head -c 800 /dev/zero; } > "$folder/rifx.wav"
# Claims FFmpeg reads wherever they stand: a tag of 2 GB in a list after the sound, a chunk whose
# name is no ASCII before such a list, and RF64, whose sizes stand in its ds64 chunk.
bigtags='LIST\014\224\065\167INFOINAM\000\224\065\167title\000\000\000'
{ printf 'RIFF'; le32 $((4 + 24 + 8 + 800 + 28)); printf 'WAVE'; fmt8k 16; printf 'data'; le32 800; head -c 800 /dev/zero
  printf "$bigtags"; } > "$folder/tagsafter.wav"
{ printf 'RIFF'; le32 $((4 + 24 + 12 + 28 + 8 + 800)); printf 'WAVE'; fmt8k 16; printf '\001\377\200\220'; le32 4; printf 'abcd'
  printf "$bigtags"; printf 'data'; le32 800; head -c 800 /dev/zero; } > "$folder/unnamed.wav"
{ printf 'RF64\377\377\377\377WAVEds64'; le32 28; head -c 8 /dev/zero; le32 800; head -c 16 /dev/zero; fmt8k 16
  printf 'data\377\377\377\377'; head -c 800 /dev/zero; printf "$tags"; } > "$folder/rf64.wav"
