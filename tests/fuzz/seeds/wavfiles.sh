#!/bin/sh
# Seeds of the WAV check: CD audio with and without an extra chunk, and formats it refuses.
set -eu
folder=$1
tone() {
    ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi \
        -i "aevalsrc=exprs=0.5*sin(2*PI*1000*t)|0.25*sin(2*PI*500*t):s=$1:d=0.05" -c:a "$2" "$3"
}
tone 44100 pcm_s16le "$folder/cd.wav"
tone 48000 pcm_s16le "$folder/48k.wav"
tone 44100 pcm_u8 "$folder/8bit.wav"
ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "sine=d=0.05:sample_rate=44100" -ac 2 \
    -metadata title=odd -c:a pcm_s16le "$folder/tagged.wav"
