; The demo HuCard: one 8 KiB bank. The background colour sweeps through the
; palette once per frame step, the joypad's buttons tint it, and sound
; channel 0 plays a tone whose pitch follows the sweep.
; Hardware: VDC ports at $0000/$0002/$0003, VCE at $0402-$0405, PSG at
; $0800-$0809, joypad at $1000 (MPR0 = $FF maps the I/O page at logical 0).

.segment "ZEROPAGE"
hue:    .res 2
pad:    .res 1

.segment "CODE"
reset:
        sei
        csh
        ldx     #$FF
        txs
        lda     #$FF
        tam     #$01            ; MPR0: I/O page
        lda     #$F8
        tam     #$02            ; MPR1: work RAM (zero page and stack)
        ; VDC control: background on, vertical-blank flag reported.
        lda     #$05
        sta     $0000
        lda     #$88
        sta     $0002
        stz     $0003
        ; PSG channel 0: full balance, a ramp waveform, on at full volume.
        stz     $0800
        lda     #$FF
        sta     $0801
        sta     $0805
        stz     $0804           ; off while the waveform is written
        ldx     #0
wave:   txa
        sta     $0806
        inx
        cpx     #32
        bne     wave
        lda     #$9F
        sta     $0804
        stz     hue
        stz     hue+1
frame:
        ; Wait for the vertical-blank flag (status bit 5).
wait:   lda     $0000
        and     #$20
        beq     wait
        ; Joypad: SEL high, CLR pulse, read the four direction/button bits.
        lda     #$01
        sta     $1000
        lda     #$03
        sta     $1000
        lda     #$01
        sta     $1000
        lda     $1000
        eor     #$0F
        and     #$0F
        sta     pad
        ; Colour 0 = hue, tinted by the pad.
        stz     $0402
        stz     $0403
        lda     hue
        eor     pad
        sta     $0404
        lda     hue+1
        and     #$01
        sta     $0405
        ; Tone: the sweep sets the period.
        lda     hue
        sta     $0802
        lda     #$01
        sta     $0803
        inc     hue
        bne     frame
        inc     hue+1
        bra     frame

.segment "VECTORS"
        .word reset, reset, reset, reset
        .word reset
