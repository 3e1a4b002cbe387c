; Translated-code tests: straight-line runs amid timer interrupts, and a run
; that rewrites an instruction ahead of itself on every second pass.
        .include "common.inc"
        .setcpu "huc6280"

entries = $2000                 ; timer entries taken

        .code
        ; Each program of the fixture has its own addresses, so their
        ; captures never compete for one site.
        .res $1800, $EA
start:              ; $F800
        sei
        csh
        ldx #$FF
        txs
        stz entries
        lda #$07
        sta $1402               ; mask everything while the timer is set up
        stz $0C00               ; reload 0: a request every period
        lda #$01
        sta $0C01               ; start
        lda #$03
        sta $1402               ; unmask the timer only
        cli
work:   lda $01                 ; straight-line work until twelve entries
        clc
        adc #$03
        sta $01
        eor $02
        sta $02
        inc $03
        lda entries
        cmp #12
        bne work
        sei
        stz $0C01               ; stop the timer
        ; The store changes the load's operand after the run that holds both
        ; was entered: 0 on even passes, 1 on odd ones, kept at $2040 + Y.
        ldy #8
patch_loop:
        tya
        and #$01
        sta patch + 1
patch:  lda #$00
        sta $2040,y
        dey
        bne patch_loop
        DONE

timer:  pha
        sta $1403               ; acknowledge
        inc entries
        pla
        rti

        .segment "VECTORS"
        .word 0, 0, timer, 0, start
