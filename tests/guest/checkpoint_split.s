; A HuCard that keeps every clocked device of the machine busy, frame after
; frame: a 256 x 240 display with a raster split, the automatic SATB DMA, a
; VRAM-to-VRAM DMA started every frame, VRAM written and read back through
; the queued data ports, the timer running with its interrupt, the joypad
; read, and the sound generator playing a tone under the LFO, noise and DDA
; samples. It never ends.
;
; Zero page ($2000): frames, raster interrupts, timer interrupts, DMA ends,
; the last VRAM word read back, the last joypad nibble.
;
; The controller's ports below $0100 are reached with absolute operands
; (`a:`): ca65 would pick zero-page addressing, which reaches RAM at $2000.

VDC_SELECT  = $0000             ; MPR0 holds the I/O page
VDC_LOW     = $0002
VDC_HIGH    = $0003
VCE_CONTROL = $0400
VCE_INDEX   = $0402
VCE_DATA    = $0404
PSG_SELECT  = $0800
PSG_BALANCE = $0801
PSG_FREQ_LO = $0802
PSG_FREQ_HI = $0803
PSG_CONTROL = $0804
PSG_CH_BAL  = $0805
PSG_WAVE    = $0806
PSG_NOISE   = $0807
PSG_LFO_FRQ = $0808
PSG_LFO_CTL = $0809
TIMER_RELOAD = $0C00
TIMER_START = $0C01
JOYPAD      = $1000
IRQ_DISABLE = $1402
IRQ_STATUS  = $1403

.macro VREG number, value
        st0 #number
        st1 #<(value)
        st2 #>(value)
.endmacro

.segment "ZEROPAGE"
frames:  .res 1
rasters: .res 1
timers:  .res 1
dma_ends: .res 1
readback: .res 2
pad:     .res 1
status:  .res 1
count:   .res 1

.segment "CODE"
reset:
        sei
        csh
        cld
        ldx #$FF
        txs
        lda #$FF
        tam #$01                ; I/O page at $0000
        lda #$F8
        tam #$02                ; work RAM at $2000
        lda #$07
        sta IRQ_DISABLE         ; nothing until the picture is ready
        clx
:       stz $00,x
        inx
        cpx #$10
        bne :-

        VREG 5, $0000           ; display off, no interrupts
        VREG 10, $0202          ; HSR
        VREG 11, $041F          ; HDR: 32 cells wide
        VREG 12, $0F02          ; VPR
        VREG 13, $00EF          ; VDW: 240 lines
        VREG 14, $0004          ; VCR
        VREG 9, $0010           ; 64 x 32 map
        VREG 7, 0
        VREG 8, 0

        ; 512 colours: entry i = (i * 5 + 3) & $1FF, written low then high.
        stz VCE_CONTROL
        stz VCE_INDEX
        stz VCE_INDEX+1
        cla
        clx
        cly
@palette:
        sta VCE_DATA
        sty VCE_DATA+1
        clc
        adc #5
        bcc :+
        iny
:       pha
        tya
        and #1
        tay
        pla
        inx
        bne @palette
        inc count
        lda count
        cmp #2
        bne @palette

        ; The map ($0000-$07FF) and eight tiles ($1000-$107F): word i holds
        ; i ^ $5A3C, written through the queued data port.
        VREG 0, $0000
        st0 #2
        clx
        cly
@map:   txa
        eor #$3C
        sta a:VDC_LOW
        tya
        eor #$5A
        and #$17                ; tile $100-$107 in palettes 0 and 1
        ora #$01
        sta a:VDC_HIGH
        inx
        bne @map
        iny
        cpy #8
        bne @map
        VREG 0, $1000
        st0 #2
        clx
@tiles: txa
        sta a:VDC_LOW
        eor #$FF
        sta a:VDC_HIGH
        inx
        bne @tiles

        ; The sprite table at $7F00: sixteen 16 x 16 sprites on a diagonal,
        ; pattern $80 (VRAM $1000), the rest empty.
        VREG 0, $7F00
        st0 #2
        clx
@satb:  txa
        asl a
        asl a
        asl a
        asl a
        clc
        adc #64
        sta a:VDC_LOW             ; Y
        stz a:VDC_HIGH
        clc
        adc #16
        sta a:VDC_LOW             ; X
        stz a:VDC_HIGH
        st1 #<($80 << 1)
        st2 #>($80 << 1)
        txa
        and #3
        sta a:VDC_LOW             ; palette
        st2 #$00
        inx
        cpx #16
        bne @satb
        ldx #192
:       st1 #0
        st2 #0
        dex
        bne :-

        VREG 15, $0013          ; SATB DMA every vertical blank; both DMA-end interrupts
        VREG 19, $7F00
        VREG 6, 64 + 100
        VREG 5, $00CC           ; background, sprites, vblank and raster interrupts

        ; Sound: a ramp on channel 0 with channel 1 as its LFO, DDA on
        ; channel 2, noise on channel 4.
        lda #$FF
        sta PSG_BALANCE
        clx
@psg:   stx PSG_SELECT
        cly
:       tya
        sta PSG_WAVE
        iny
        cpy #32
        bne :-
        lda #$40
        sta PSG_FREQ_LO
        stx PSG_FREQ_HI
        lda #$EE
        sta PSG_CH_BAL
        lda #$9A
        sta PSG_CONTROL
        inx
        cpx #2
        bne @psg
        lda #$08
        sta PSG_LFO_FRQ
        lda #$01
        sta PSG_LFO_CTL         ; depth 1
        lda #2
        sta PSG_SELECT
        lda #$DF
        sta PSG_CONTROL         ; DDA at full volume
        lda #$FF
        sta PSG_CH_BAL
        lda #4
        sta PSG_SELECT
        lda #$9C
        sta PSG_NOISE
        lda #$CC
        sta PSG_CH_BAL
        lda #$8C
        sta PSG_CONTROL

        lda #5
        sta TIMER_RELOAD
        lda #1
        sta TIMER_START
        lda #$01
        sta IRQ_DISABLE         ; video and timer interrupts
        cli

main:   lda frames
:       cmp frames
        beq :-

        ; 256 words from the tiles to $3000 + frame x 8, in the background.
        VREG 16, $1000
        st0 #17
        lda frames
        asl a
        asl a
        asl a
        sta a:VDC_LOW
        lda #$30
        sta a:VDC_HIGH
        VREG 18, $00FF

        ; Sixteen words written at $4000 and read back from $1000; each
        ; access waits for its VRAM slot.
        VREG 0, $4000
        st0 #2
        ldx #16
:       lda frames
        sta a:VDC_LOW
        stx a:VDC_HIGH
        dex
        bne :-
        VREG 1, $1000
        st0 #2
        ldx #16
:       lda a:VDC_LOW
        sta readback
        lda a:VDC_HIGH
        sta readback+1
        dex
        bne :-

        ; Sprite 0 follows the frame count.
        VREG 0, $7F01
        st0 #2
        lda frames
        sta a:VDC_LOW
        stz a:VDC_HIGH

        ; The tone walks up, DDA plays the frame count.
        stz PSG_SELECT
        lda frames
        and #$3F
        ora #$20
        sta PSG_FREQ_LO
        lda #2
        sta PSG_SELECT
        lda frames
        and #$1F
        sta PSG_WAVE

        ; The joypad: reset the multitap, then read the first pad's nibble.
        lda #$01
        sta JOYPAD
        lda #$03
        sta JOYPAD
        lda #$01
        sta JOYPAD
        lda JOYPAD
        sta pad
        jmp main

irq1:
        pha
        lda a:VDC_SELECT        ; absolute: $00 alone would be zero page ($2000)
        sta status
        bit #$04
        beq :+
        inc rasters             ; no register writes here: the main loop's
                                ; register selection must stay as it is
:       bit #$18
        beq :+
        inc dma_ends
:       bit #$20
        beq :+
        inc frames
:       pla
        rti

timer:
        sta IRQ_STATUS          ; any write withdraws the timer request
        inc timers
        rti

ignore:
        rti

.segment "VECTORS"
        .word ignore            ; IRQ2
        .word irq1              ; video
        .word timer             ; timer
        .word ignore            ; NMI
        .word reset
