; A HuCard run with the external IRQ1 and IRQ2 requests held by the test.
; With every source masked it waits until the timer requests too and keeps
; the $1403 value it saw; then it unmasks all three and logs which handlers
; run, in order: 4 timer, 2 IRQ1, 1 IRQ2.
.include "common.inc"

entries = $2000                 ; number of log entries
seen    = $2001                 ; $1403 while everything was masked
log     = $2010

.segment "CODE"
reset:
        sei
        csh
        lda #$FF
        tam #$01
        lda #$F8
        tam #$02
        ldx #$FF
        txs
        stz entries
        lda #$07
        sta $1402               ; mask all three sources
        stz $0C00               ; reload 0: a request every period
        lda #$01
        sta $0C01               ; start
        cli
poll:
        lda $1403
        and #$04
        beq poll
        lda $1403
        sta seen
        ldx #50
spin:
        dex                     ; time passes with every request masked
        bne spin
        stz $1402               ; unmask: all three requests stand
hang:
        bra hang

timer:
        pha
        lda #4
        jsr record
        sta $1403               ; acknowledge the timer only
        pla
        rti

irq1:
        lda #2
        jsr record
        DONE

irq2:
        lda #1
        jsr record
        DONE

record:
        ldx entries
        sta log,x
        inx
        stx entries
        rts

.segment "VECTORS"
        .word irq2              ; $FFF6
        .word irq1              ; $FFF8
        .word timer             ; $FFFA
        .word irq2              ; $FFFC NMI: never raised
        .word reset
