; Translated-code tests and benchmark: a CPU-bound loop that adds an index
; into a 256-byte table and folds it into a checksum, 64 times over.
        .include "common.inc"
        .setcpu "huc6280"

        .code
        ; Each program of the fixture has its own addresses, so their
        ; captures never compete for one site.
        .res $1000, $EA
start:              ; $F000
        ldx #$FF
        txs
        stz $11
        lda #$40
        sta $10
outer:  ldx #0
inner:  txa
        clc
        adc $2300,x
        sta $2300,x
        eor $11
        sta $11
        inx
        bne inner
        dec $10
        bne outer
        DONE

        .segment "VECTORS"
        .word 0, 0, 0, 0, start
