; A HuCard that sets up a 256 x 240 display the way a game does: display
; timing, a 64 x 32 map of 8 tiles in four palettes, 8 sprite patterns, a
; 16-sprite table moved into the sprite memory by the automatic SATB DMA at
; every vertical blank, and two raster splits driven by the video interrupt:
; BXR becomes 37 from row 100 and BYR becomes 50 ahead of row 160. The
; vertical-blank interrupt puts both scrolls back to 0 and counts frames.
;
; Zero page ($2000): frames, raster interrupts taken, the split in progress.

VDC_SELECT  = $0000             ; MPR0 holds the I/O page
VDC_LOW     = $0002
VCE_CONTROL = $0400
VCE_INDEX   = $0402
VCE_DATA    = $0404
IRQ_DISABLE = $1402

.macro VREG number, value
        st0 #number
        st1 #<(value)
        st2 #>(value)
.endmacro

.segment "ZEROPAGE"
frames:  .res 1
rasters: .res 1
split:   .res 1
status:  .res 1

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
        stz frames
        stz rasters
        stz split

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
        tia sprite_colours, VCE_DATA, 128

        VREG 0, $0000
        st0 #2
        tia map, VDC_LOW, $1000
        VREG 0, $1000
        st0 #2
        tia tiles, VDC_LOW, $0100
        VREG 0, $2000
        st0 #2
        tia patterns, VDC_LOW, $0400
        VREG 0, $7F00
        st0 #2
        tia satb, VDC_LOW, 128
        ldx #192                ; the other 48 entries stay empty
:       st1 #0
        st2 #0
        dex
        bne :-

        VREG 15, $0010          ; SATB DMA at every vertical blank
        VREG 19, $7F00
        VREG 6, 64 + 100
        VREG 5, $00CC           ; background, sprites, vblank and raster interrupts
        lda #$05
        sta IRQ_DISABLE         ; the video interrupt only
        cli
idle:   bra idle

irq1:
        pha
        lda a:VDC_SELECT        ; absolute: $00 alone would be zero page ($2000)
        sta status
        and #$04
        beq @not_raster
        lda split
        bne @second
        VREG 7, 37
        VREG 6, 64 + 160
        inc split
        bra @counted
@second:
        VREG 8, 50
        VREG 6, 64 + 100
        stz split
@counted:
        inc rasters
@not_raster:
        lda status
        and #$20
        beq @done
        VREG 7, 0
        VREG 8, 0
        inc frames
@done:
        pla
        rti

ignore:
        rti

.segment "MAP"                  ; 64 x 32 entries: palette (x + y) & 3, tile $100 + ((x ^ 2y) & 7)
map:
.repeat 2048, i
        .word (((i .mod 64) + (i / 64)) & 3) << 12 | ($100 + (((i .mod 64) ^ ((i / 64) * 2)) & 7))
.endrepeat

.segment "TILES"                ; tiles $100-$107
tiles:
.repeat 128, i
        .word ((i * 37 + 11) & $FF) | (((i * 91 + 5) & $FF) << 8)
.endrepeat

.segment "COLORS"
bg_colours:
.repeat 64, i
        .word (i * 53 + 7) & $1FF
.endrepeat
sprite_colours:
.repeat 64, i
        .word (i * 29 + 300) & $1FF
.endrepeat

.segment "SPRITES"              ; patterns $80-$87
patterns:
.repeat 512, i
        .word ((i * 7919 + 13) & $FFFF) & ((i * 4099 + 1) & $FFFF)
.endrepeat

.segment "SATB"                 ; Y, X, pattern << 1, attributes
satb:
        .word 64 + 10,  32 + 20,  $80 << 1, $0080          ; 16 x 16, in front
        .word 64 + 40,  32 + 60,  $80 << 1, $0881          ; flipped across, in front
        .word 64 + 70,  32 + 100, $80 << 1, $1182          ; 32 x 32, behind the background
        .word 64 + 95,  32 + 140, $82 << 1, $9183          ; 32 x 32 flipped both ways
        .word 64 + 130, 32 + 10,  $84 << 1, $2080          ; 16 x 64
        .word 64 + 150, 32 + 200, $80 << 1, $0181          ; 32 x 16
        .word 64 + 150, 32 + 220, $81 << 1, $8082          ; overlapping the one before
        .word 64 + 180, 32 + 240, $86 << 1, $1983          ; 32 x 32 at the right edge
        .word 64 + 200, 32 + 120, $80 << 1, $0000
        .word 64 + 210, 32 + 130, $82 << 1, $0881
        .word 64 + 230, 32 + 60,  $84 << 1, $1082          ; cut off at the bottom
        .word 64 - 8,   32 + 80,  $86 << 1, $0083          ; cut off at the top
        .word 64 + 20,  32 - 10,  $80 << 1, $0180          ; cut off at the left
        .word 64 + 120, 32 + 180, $82 << 1, $8881
        .word 64 + 120, 32 + 196, $84 << 1, $0082
        .word 64 + 60,  32 + 250, $86 << 1, $0883          ; cut off at the right

.segment "VECTORS"
        .word ignore            ; IRQ2
        .word irq1              ; video
        .word ignore            ; timer
        .word ignore            ; NMI
        .word reset
