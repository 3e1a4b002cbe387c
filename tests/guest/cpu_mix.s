; A CPU-bound mix of loads, stores, arithmetic, shifts and branches: a
; checksum over a 256-byte table that the program fills itself, repeated
; `iterations` times, counting passes in binary and in decimal. Results:
;   $2000-$2001  16-bit checksum of the last pass
;   $2003        passes done (BCD, mod 100)
.include "common.inc"

.segment "ZEROPAGE"
sum:    .res 2
passes: .res 1
bcd:    .res 1
ptr:    .res 2

.segment "CODE"
reset:
        jmp     start
iterations:                     ; at $E003, so a harness can change it
        .byte   37
start:
        sei
        csh
        ldx     #$FF
        txs
        stz     bcd
        stz     passes
        ; fill $3000-$30FF with i * 13 + 5
        ldx     #0
        lda     #5
fill:   sta     $3000,x
        clc
        adc     #13
        inx
        bne     fill
pass:
        stz     sum
        stz     sum+1
        lda     #<$3000
        sta     ptr
        lda     #>$3000
        sta     ptr+1
        ldy     #0
loop:   lda     (ptr),y
        asl     a
        eor     #$5A
        clc
        adc     sum
        sta     sum
        bcc     :+
        inc     sum+1
:       lda     $3000,y
        lsr     a
        and     #$0F
        tax
        cpx     #8
        bcs     :+
        inc     sum+1
:       iny
        bne     loop
        ; decimal counter of passes
        sed
        lda     bcd
        clc
        adc     #1
        sta     bcd
        cld
        inc     passes
        lda     passes
        cmp     iterations
        bne     pass
        DONE

.segment "VECTORS"
        .word   reset, reset, reset, reset, reset
