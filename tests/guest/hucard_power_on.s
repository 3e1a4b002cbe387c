; A one-bank HuCard whose reset vector points past a run of NOPs, so that the
; first instruction executed shows where execution began.
.include "common.inc"

.segment "CODE"
        .res 16, $EA            ; never executed
reset:                          ; $E010
        lda #$5A
        ldx #$A5
        DONE

.segment "VECTORS"
        .word 0, 0, 0, 0        ; IRQ2, IRQ1, timer, NMI: unused
        .word reset
