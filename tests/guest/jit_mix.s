; Translated-code tests: one of most instruction kinds, in binary and decimal
; mode, with the T flag, stack, indirect modes, jumps through tables, a TAM
; that changes the mapping, CSL and CSH, BRK, an RTI through a pushed frame
; and an instruction that crosses a page boundary.
        .include "common.inc"
        .setcpu "huc6280"

        .code
start:
        csh
        ldx #$FF
        txs
        cla
        clx
        cly
        lda #$12
        sta $10
        lda #$34
        sta $11
        clc
        lda #$45
        adc #$38
        sta $12
        sed
        adc $11
        sbc #$09
        cld
        sta $13
        sec
        sbc $12
        asl a
        rol $10
        lsr $11
        ror $12
        inc $13
        dec $2210
        ldx #$02
        inc $10,x
        asl $2200,x
        ldy #$05
loop:   dey
        bne loop
        pha
        php
        phx
        phy
        ply
        plx
        plp
        pla
        lda #$00
        sta $20
        lda #$22
        sta $21
        ldy #$03
        lda #$77
        sta ($20),y
        lda ($20)
        ldx #$00
        lda ($20,x)
        lda ($20),y
        tst #$80, $10
        tst #$01, $2200
        tst #$02, $10,x
        bit $10
        lda #$0F
        tsb $14
        trb $14
        smb3 $15
        rmb3 $15
        bbs3 $15, skip
        bbr3 $15, skip
        nop
skip:   lda #1
        ldx #2
        ldy #3
        sax
        say
        sxy
        ldx #$16
        lda #$05
        sta $16
        set
        adc #$03
        set
        ora #$40
        set
        and #$7F
        set
        eor $10
        jsr sub
        bsr sub
        bra j1
        nop
j1:     jmp (vector)
after_vector:
        ldx #2
        jmp (table,x)
after_table:
        tma #$04
        pha
        lda #$F8
        tam #$04
        lda $4010
        sta $2230
        pla
        tam #$04
        csl
        nop
        csh
        brk
        .byte $00
        lda #>after_rti
        pha
        lda #<after_rti
        pha
        php
rti_site:
        rti
after_rti:
        jmp cross

sub:    inc $17
        rts

vector: .word after_vector
table:  .word 0, after_table

        ; LDA $2230 at $E1FE-$E200: its operand lies in the next page.
        .res $1FE - (* - start), $EA
cross:  lda $2230
        sta $2231
        DONE

        .export rti_site, cross
irq:    rti

        .segment "VECTORS"
        .word irq       ; $FFF6 IRQ2 and BRK
        .word irq       ; $FFF8 IRQ1
        .word irq       ; $FFFA timer
        .word irq       ; $FFFC NMI
        .word start     ; $FFFE reset
