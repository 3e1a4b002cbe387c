; Translated-code tests: the five block transfers; the TII at `xfer` runs
; twice with operands the program rewrites in between, so its capture holds
; two operand tuples.
        .include "common.inc"
        .setcpu "huc6280"

        .code
        ; Each program of the fixture has its own addresses, so their
        ; captures never compete for one site.
        .res $0800, $EA
start:              ; $E800
        ldx #$FF
        txs
        ldx #0
fill:   txa
        sta $2300,x
        inx
        bne fill
        lda #2
        sta $10
xfer:   tii $2300, $2400, $0010
        lda xfer+1
        clc
        adc #$10
        sta xfer+1
        inc xfer+5
        dec $10
        bne xfer
        tdd $230F, $250F, $0008
        tin $2300, $2600, $0004
        tia $2300, $2610, $0006
        tai $2300, $6020, $0006   ; into bank 81 through MPR3
        DONE

        .segment "VECTORS"
        .word 0, 0, 0, 0, start
