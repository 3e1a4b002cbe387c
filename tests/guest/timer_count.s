; A HuCard that runs the timer with reload 1 (a request every second period),
; unmasks only the timer, and counts interrupt entries in RAM until five have
; been taken.
.include "common.inc"

count = $2000

.segment "CODE"
reset:
        sei
        csh
        lda #$FF
        tam #$01                ; MPR0: the I/O page
        lda #$F8
        tam #$02                ; MPR1: work RAM and the stack
        ldx #$FF
        txs
        stz count
        lda #$07
        sta $1402               ; mask everything while the timer is set up
        lda #$01
        sta $0C00               ; reload 1
        sta $0C01               ; start
        lda #$03
        sta $1402               ; unmask the timer only
        cli
wait:
        lda count
        cmp #5
        bne wait
        sei
        DONE

timer:
        pha
        sta $1403               ; acknowledge
        inc count
        pla
        rti

unexpected:
        DONE

.segment "VECTORS"
        .word unexpected        ; $FFF6 IRQ2
        .word unexpected        ; $FFF8 IRQ1
        .word timer             ; $FFFA timer
        .word unexpected        ; $FFFC NMI
        .word reset
