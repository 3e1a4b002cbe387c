; The demo HuCard: one 8 KiB bank. A 256 x 240 picture of a tiled
; background in four palettes that sways sideways in bands of 8 lines (the
; raster-compare interrupt rewrites the horizontal scroll every band) and
; scrolls slowly upwards, seven bouncing balls and a ship moved by the
; joypad's directions, and a short tune on sound channel 0.
; Joypad: directions move the ship, I plays the tune an octave up, II tints
; the backdrop, RUN holds the balls.
;
; Every I/O address below $0100 is written with an absolute operand
; (`a:`): ca65 would otherwise pick zero-page addressing, and the processor
; maps the zero page to $2000, not to the I/O page.

VDC_SELECT  = $0000             ; MPR0 holds the I/O page
VDC_LOW     = $0002
VDC_HIGH    = $0003
VCE_CONTROL = $0400
VCE_INDEX   = $0402
VCE_DATA    = $0404
PSG_CHANNEL = $0800
PSG_BALANCE = $0801
PSG_FINE    = $0802
PSG_COARSE  = $0803
PSG_CONTROL = $0804
PSG_PAN     = $0805
PSG_WAVE    = $0806
JOYPAD      = $1000
IRQ_DISABLE = $1402

SATB_VRAM   = $7F00
FIRST_BAND  = 64 + 8            ; raster counter value of display line 8
BALLS       = 8                 ; sprite 0 is the ship, 1-7 the balls
NOTE_FRAMES = 12

.macro VREG number, value
        st0 #number
        st1 #<(value)
        st2 #>(value)
.endmacro

.segment "ZEROPAGE"
vsync:  .res 1                  ; set by the vertical-blank interrupt
status: .res 1
band:   .res 1                  ; band of 8 lines the raster is in
phase:  .res 1                  ; frame counter: sway and scroll
rcr:    .res 2
ship_x: .res 1
ship_y: .res 1
ball_x: .res 1                  ; angles into the sine tables
ball_y: .res 1
dirs:   .res 1                  ; held: bit 0 up, 1 right, 2 down, 3 left
btns:   .res 1                  ; held: bit 0 I, 1 II, 2 SELECT, 3 RUN
note:   .res 1
timer:  .res 1
tmp:    .res 1
tmp2:   .res 1

.segment "BSS"
satb:   .res 8 * BALLS          ; Y, X, pattern, attributes per sprite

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

        VREG 5, $0000           ; display off, no interrupts
        VREG 10, $0202          ; HSR
        VREG 11, $041F          ; HDR: 32 cells wide
        VREG 12, $0F02          ; VPR
        VREG 13, $00EF          ; VDW: 240 lines
        VREG 14, $0004          ; VCR
        VREG 9, $0010           ; 64 x 32 map
        VREG 7, 0
        VREG 8, 0

        stz VCE_CONTROL         ; 256-dot clock
        stz VCE_INDEX
        stz VCE_INDEX+1
        tia bg_colours, VCE_DATA, 128
        stz VCE_INDEX
        lda #1
        sta VCE_INDEX+1         ; entry 256: the sprite palettes
        tia sprite_colours, VCE_DATA, 96

        ; The map: tile (x + y) & 3, palette from 4 x 4 blocks in a
        ; checkerboard of ((x / 4) ^ (y / 4)) & 3.
        VREG 0, $0000
        st0 #2
        cly
@row:   clx
@cell:  txa
        lsr a
        lsr a
        sta tmp
        tya
        lsr a
        lsr a
        eor tmp
        and #3
        asl a
        asl a
        asl a
        asl a
        ora #$01                ; tiles $100-$103
        sta tmp
        stx status
        tya
        clc
        adc status
        and #3
        sta a:VDC_LOW
        lda tmp
        sta a:VDC_HIGH
        inx
        cpx #64
        bne @cell
        iny
        cpy #32
        bne @row

        VREG 0, $1000
        st0 #2
        tia tiles, VDC_LOW, tiles_end - tiles
        VREG 0, $2000
        st0 #2
        tia patterns, VDC_LOW, patterns_end - patterns
        VREG 0, SATB_VRAM       ; all 64 sprites off the screen
        st0 #2
        ldx #0
:       st1 #0
        st2 #0
        dex
        bne :-

        ; Sound channel 0: full balance, one sine period, on at full volume.
        stz PSG_CHANNEL
        lda #$FF
        sta PSG_BALANCE
        sta PSG_PAN
        lda #$40
        sta PSG_CONTROL         ; through DDA and back: the wave index restarts
        stz PSG_CONTROL
        tia waveform, PSG_WAVE, 32
        lda #$9C
        sta PSG_CONTROL
        stz note
        lda #1
        sta timer

        stz vsync
        stz phase
        stz ball_x
        lda #64
        sta ball_y
        lda #120
        sta ship_x
        lda #104
        sta ship_y
        ldx #8 * BALLS - 1
:       stz satb,x
        dex
        bpl :-

        VREG 15, $0010          ; SATB DMA at every vertical blank
        VREG 19, SATB_VRAM
        VREG 6, FIRST_BAND
        VREG 5, $00CC           ; background, sprites, vblank and raster interrupts
        lda #$05
        sta IRQ_DISABLE         ; the video interrupt only
        cli

main:   lda vsync
        beq main
        stz vsync
        jsr read_pad
        jsr move_ship
        jsr move_balls
        jsr play
        jsr tint
        bra main

; SEL high gives the directions, SEL low the buttons; a held line reads 0.
read_pad:
        lda #$03                ; CLR high: back to the first pad
        sta JOYPAD
        lda #$01
        sta JOYPAD
        nop
        nop
        lda JOYPAD
        eor #$0F
        and #$0F
        sta dirs
        stz JOYPAD
        nop
        nop
        lda JOYPAD
        eor #$0F
        and #$0F
        sta btns
        rts

move_ship:
        lda dirs
        lsr a
        bcc @not_up
        ldx ship_y
        beq @not_up
        dec ship_y
        dec ship_y
@not_up:
        lsr a
        bcc @not_right
        ldx ship_x
        cpx #240
        bcs @not_right
        inc ship_x
        inc ship_x
@not_right:
        lsr a
        bcc @not_down
        ldx ship_y
        cpx #224
        bcs @not_down
        inc ship_y
        inc ship_y
@not_down:
        lsr a
        bcc @not_left
        ldx ship_x
        beq @not_left
        dec ship_x
        dec ship_x
@not_left:
        lda ship_y
        clc
        adc #64
        sta satb+0
        lda #0
        adc #0
        sta satb+1
        lda ship_x
        clc
        adc #32
        sta satb+2
        lda #0
        adc #0
        sta satb+3
        lda #<($81 << 1)
        sta satb+4
        lda #>($81 << 1)
        sta satb+5
        lda #$82                ; in front, palette 2
        sta satb+6
        stz satb+7
        rts

; Ball i sits at (sine_x[ball_x + 32 i], sine_y[ball_y + 37 i]).
move_balls:
        lda btns
        and #$08
        bne @held
        inc ball_x
        inc ball_x
        lda ball_y
        clc
        adc #3
        sta ball_y
@held:
        ldx #8                  ; sprite 1's entry
        ldy #1
@ball:  tya
        asl a
        asl a
        asl a
        asl a
        asl a
        clc
        adc ball_x
        phy
        tay
        lda sine_x,y
        clc
        adc #32
        sta satb+2,x
        lda #0
        adc #0
        sta satb+3,x
        ply
        lda ball_phase,y
        clc
        adc ball_y
        phy
        tay
        lda sine_y,y
        clc
        adc #64
        sta satb+0,x
        lda #0
        adc #0
        sta satb+1,x
        ply
        lda #<($80 << 1)
        sta satb+4,x
        lda #>($80 << 1)
        sta satb+5,x
        tya
        and #1
        ora #$80                ; in front, palette 0 or 1
        sta satb+6,x
        stz satb+7,x
        txa
        clc
        adc #8
        tax
        iny
        cpy #BALLS
        bne @ball
        rts

; A new note every NOTE_FRAMES frames; button I halves the period.
play:
        dec timer
        bne @period
        lda #NOTE_FRAMES
        sta timer
        lda note
        inc a
        and #7
        sta note
@period:
        lda note
        asl a
        tax
        lda periods,x
        sta tmp
        lda periods+1,x
        sta tmp2
        lda btns
        and #$01
        beq @low
        lsr tmp2
        ror tmp
@low:   stz PSG_CHANNEL
        lda tmp
        sta PSG_FINE
        lda tmp2
        sta PSG_COARSE
        rts

; Backdrop colour (entry 0): dark blue, or dark red while II is held.
tint:
        stz VCE_INDEX
        stz VCE_INDEX+1
        lda btns
        and #$02
        beq @plain
        lda #<$010
        ldx #>$010
        bra @write
@plain: lda #<$002
        ldx #>$002
@write: sta VCE_DATA
        stx VCE_DATA+1
        rts

irq1:
        pha
        phx
        lda a:VDC_SELECT        ; reading the status acknowledges it
        sta status
        and #$04
        beq @not_raster
        ; The band below the compare line sways by wave[band + phase].
        inc band
        lda band
        clc
        adc phase
        and #31
        tax
        st0 #7
        lda wave,x
        sta a:VDC_LOW
        st2 #0
        lda rcr
        clc
        adc #8
        sta rcr
        lda rcr+1
        adc #0
        sta rcr+1
        st0 #6
        lda rcr
        sta a:VDC_LOW
        lda rcr+1
        sta a:VDC_HIGH
@not_raster:
        lda status
        and #$20
        beq @done
        ; The next frame starts with band 0 and the first compare at line 8.
        stz band
        inc phase
        lda phase
        and #31
        tax
        st0 #7
        lda wave,x
        sta a:VDC_LOW
        st2 #0
        st0 #8
        lda phase
        sta a:VDC_LOW
        st2 #0
        lda #<FIRST_BAND
        sta rcr
        lda #>FIRST_BAND
        sta rcr+1
        VREG 6, FIRST_BAND
        ; The sprite table for the SATB DMA of the next vertical blank.
        VREG 0, SATB_VRAM
        st0 #2
        tia satb, VDC_LOW, 8 * BALLS
        lda #1
        sta vsync
@done:
        plx
        pla
        rti

ignore:
        rti

.segment "RODATA"
ball_phase:                     ; 37 i: the balls' vertical spacing
.repeat BALLS, i
        .byte (37 * i) & $FF
.endrepeat
tiles:                          ; tiles $100-$103: bricks, checker, stripes, diamond
        .word $00FF, $7FFF, $7F80, $7F80, $00FF, $F7FF, $F708, $F708
        .word $0000, $0000, $0000, $0000, $0000, $0000, $0000, $0000
        .word $00CC, $00CC, $0033, $0033, $00CC, $00CC, $0033, $0033
        .word $00FF, $00FF, $00FF, $00FF, $00FF, $00FF, $00FF, $00FF
        .word $FFCC, $FF99, $FF33, $FF66, $FFCC, $FF99, $FF33, $FF66
        .word $00FF, $00FF, $00FF, $00FF, $00FF, $00FF, $00FF, $00FF
        .word $0000, $0018, $0024, $0042, $0042, $0024, $0018, $0000
        .word $0000, $1800, $3C00, $7E00, $7E00, $3C00, $1800, $0000
tiles_end:
bg_colours:                     ; four background palettes, colour = GGGRRRBBB
        .word $002, $092, $0B1, $13B, $0CD, $156, $06D, $01C
        .word $1FA, $120, $000, $000, $000, $000, $000, $000
        .word $041, $0C9, $192, $1E3, $169, $1FB, $106, $084
        .word $0F8, $060, $000, $000, $000, $000, $000, $000
        .word $009, $05B, $0AE, $13F, $0F0, $1B9, $097, $04D
        .word $1C7, $104, $000, $000, $000, $000, $000, $000
        .word $000, $0DB, $16D, $1FF, $020, $079, $109, $080
        .word $1F8, $168, $000, $000, $000, $000, $000, $000
sprite_colours:                 ; three sprite palettes
        .word $000, $049, $0B8, $1FE, $000, $000, $000, $000
        .word $000, $000, $000, $000, $000, $000, $000, $000
        .word $000, $049, $147, $1F7, $000, $000, $000, $000
        .word $000, $000, $000, $000, $000, $000, $000, $000
        .word $000, $1FF, $1F8, $038, $000, $000, $000, $000
        .word $000, $000, $000, $000, $000, $000, $000, $000

patterns:                       ; sprite patterns $80 (ball) and $81 (ship), 16 x 16
        .word $0000, $0FF0, $1818, $340C, $6E06, $5F02, $4E02, $4402
        .word $4002, $4002, $4002, $6006, $300C, $1818, $0FF0, $0000
        .word $0000, $0000, $07E0, $0FF0, $1FF8, $3FFC, $3FFC, $3FFC
        .word $3FFC, $3FFC, $3FFC, $1FF8, $0FF0, $07E0, $0000, $0000
        .word $0000, $0000, $0000, $0000, $0000, $0000, $0000, $0000
        .word $0000, $0000, $0000, $0000, $0000, $0000, $0000, $0000
        .word $0000, $0000, $0000, $0000, $0000, $0000, $0000, $0000
        .word $0000, $0000, $0000, $0000, $0000, $0000, $0000, $0000
        .word $0180, $03C0, $0660, $0C30, $1818, $300C, $6186, $C3C3
        .word $C3C3, $6186, $300C, $1818, $0C30, $0660, $03C0, $0180
        .word $0000, $0000, $0180, $03C0, $07E0, $0FF0, $1FF8, $3FFC
        .word $3FFC, $1FF8, $0FF0, $07E0, $03C0, $0180, $0000, $0000
        .word $0000, $0000, $0000, $0000, $0000, $0000, $0000, $0000
        .word $0000, $0000, $0000, $0000, $0000, $0000, $0000, $0000
        .word $0000, $0000, $0000, $0000, $0000, $0000, $0000, $0000
        .word $0000, $0000, $0000, $0000, $0000, $0000, $0000, $0000
patterns_end:
sine_x:                         ; 112 + 112 sin(2 pi i / 256)
        .byte 112, 115, 117, 120, 123, 126, 128, 131, 134, 137, 139, 142, 145, 147, 150, 152
        .byte 155, 157, 160, 162, 165, 167, 170, 172, 174, 176, 179, 181, 183, 185, 187, 189
        .byte 191, 193, 195, 197, 199, 200, 202, 204, 205, 207, 208, 209, 211, 212, 213, 214
        .byte 215, 216, 217, 218, 219, 220, 221, 221, 222, 222, 223, 223, 223, 224, 224, 224
        .byte 224, 224, 224, 224, 223, 223, 223, 222, 222, 221, 221, 220, 219, 218, 217, 216
        .byte 215, 214, 213, 212, 211, 209, 208, 207, 205, 204, 202, 200, 199, 197, 195, 193
        .byte 191, 189, 187, 185, 183, 181, 179, 176, 174, 172, 170, 167, 165, 162, 160, 157
        .byte 155, 152, 150, 147, 145, 142, 139, 137, 134, 131, 128, 126, 123, 120, 117, 115
        .byte 112, 109, 107, 104, 101, 98, 96, 93, 90, 87, 85, 82, 79, 77, 74, 72
        .byte 69, 67, 64, 62, 59, 57, 54, 52, 50, 48, 45, 43, 41, 39, 37, 35
        .byte 33, 31, 29, 27, 25, 24, 22, 20, 19, 17, 16, 15, 13, 12, 11, 10
        .byte 9, 8, 7, 6, 5, 4, 3, 3, 2, 2, 1, 1, 1, 0, 0, 0
        .byte 0, 0, 0, 0, 1, 1, 1, 2, 2, 3, 3, 4, 5, 6, 7, 8
        .byte 9, 10, 11, 12, 13, 15, 16, 17, 19, 20, 22, 24, 25, 27, 29, 31
        .byte 33, 35, 37, 39, 41, 43, 45, 48, 50, 52, 54, 57, 59, 62, 64, 67
        .byte 69, 72, 74, 77, 79, 82, 85, 87, 90, 93, 96, 98, 101, 104, 107, 109
sine_y:                         ; 104 + 104 sin(2 pi i / 256)
        .byte 104, 107, 109, 112, 114, 117, 119, 122, 124, 127, 129, 132, 134, 137, 139, 141
        .byte 144, 146, 148, 151, 153, 155, 157, 160, 162, 164, 166, 168, 170, 172, 174, 176
        .byte 178, 179, 181, 183, 184, 186, 188, 189, 190, 192, 193, 194, 196, 197, 198, 199
        .byte 200, 201, 202, 203, 204, 204, 205, 205, 206, 206, 207, 207, 207, 208, 208, 208
        .byte 208, 208, 208, 208, 207, 207, 207, 206, 206, 205, 205, 204, 204, 203, 202, 201
        .byte 200, 199, 198, 197, 196, 194, 193, 192, 190, 189, 188, 186, 184, 183, 181, 179
        .byte 178, 176, 174, 172, 170, 168, 166, 164, 162, 160, 157, 155, 153, 151, 148, 146
        .byte 144, 141, 139, 137, 134, 132, 129, 127, 124, 122, 119, 117, 114, 112, 109, 107
        .byte 104, 101, 99, 96, 94, 91, 89, 86, 84, 81, 79, 76, 74, 71, 69, 67
        .byte 64, 62, 60, 57, 55, 53, 51, 48, 46, 44, 42, 40, 38, 36, 34, 32
        .byte 30, 29, 27, 25, 24, 22, 20, 19, 18, 16, 15, 14, 12, 11, 10, 9
        .byte 8, 7, 6, 5, 4, 4, 3, 3, 2, 2, 1, 1, 1, 0, 0, 0
        .byte 0, 0, 0, 0, 1, 1, 1, 2, 2, 3, 3, 4, 4, 5, 6, 7
        .byte 8, 9, 10, 11, 12, 14, 15, 16, 18, 19, 20, 22, 24, 25, 27, 29
        .byte 30, 32, 34, 36, 38, 40, 42, 44, 46, 48, 51, 53, 55, 57, 60, 62
        .byte 64, 67, 69, 71, 74, 76, 79, 81, 84, 86, 89, 91, 94, 96, 99, 101
wave:                           ; 6 + 6 sin(2 pi i / 32): the background's sideways sway
        .byte 6, 7, 8, 9, 10, 11, 12, 12, 12, 12, 12, 11, 10, 9, 8, 7
        .byte 6, 5, 4, 3, 2, 1, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5
waveform:                       ; one period of a sine, 5-bit samples
        .byte 16, 19, 21, 24, 26, 28, 30, 31, 31, 31, 30, 28, 26, 24, 21, 19
        .byte 16, 12, 10, 7, 5, 3, 1, 0, 0, 0, 1, 3, 5, 7, 10, 12
periods:                        ; 3579545 / (32 f): C4 E4 G4 C5 G4 E4 D4 F4
        .word 428, 339, 285, 214, 285, 339, 381, 320

.segment "VECTORS"
        .word ignore            ; IRQ2
        .word irq1              ; video
        .word ignore            ; timer
        .word ignore            ; NMI
        .word reset
