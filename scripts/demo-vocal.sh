# Sourced by scripts/demo and the Windows render checks: the demo vocal,
# synthetic speech full of s, sh and t sounds, 48 kHz stereo, 24-bit.
# make_demo_vocal OUT.wav (returns non-zero when espeak-ng or sox fails)
make_demo_vocal() {
    local text="Sister Suzie sits and sews, six sharp scissors, swiftly stitching silk shirts for soldiers. Sixty-six sizzling sausages sit sideways; she sells sea shells at the seashore."
    espeak-ng -v en-us -s 150 -p 60 -w "$1.voice.wav" "$text" || return 1
    sox -q "$1.voice.wav" -r 48000 -c 2 -b 24 "$1" gain -n -3 || { rm -f "$1.voice.wav"; return 1; }
    rm -f "$1.voice.wav"
}
