; A System Card image of our own: 256 KiB, 32 banks. Bank $00 holds the
; reset code at $E000; every bank carries its own number in its first byte,
; so the program can tell that the whole image was mapped in order. It maps
; bank $1F and then bank $10 through MPR2 ($4000), keeps what it read in X
; and Y, sets A to $5A and spins.

.segment "CODE"
reset:
        sei
        csh
        ldx #$FF
        txs
        lda #$1F
        tam #$04                ; MPR2: bank $1F at $4000
        ldx $4000
        lda #$10
        tam #$04
        ldy $4000
        lda #$5A
spin:   bra spin

.segment "VECTORS"
        .word reset, reset, reset, reset
        .word reset

; Banks $01-$1F: the bank number, then $FF to the end of the bank.
.repeat 31, bank
.segment .sprintf("BANK%02X", bank + 1)
        .byte bank + 1
.endrepeat
