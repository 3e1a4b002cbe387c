; A System Card program (bank $00 at $E000) that reads one sector, LBA 16,
; from the CD data port a byte at a time and moves each byte on a different
; way into RAM, so a test can ask where each RAM byte came from:
;   $2200 byte 0 stored at once          $2201 byte 1 incremented first
;   $2202 byte 2 via X, then LDA #0      $2203 byte 3 via X (TAX, STX)
;   $2204 byte 4 via the stack           $2205 byte 5, rewritten with itself
;   $2206 byte 6 stored at once          $2207 byte 7 via SAX, STX
;   CD RAM $4000 (bank $80) byte 8       $2209/$220B byte 9, interrupted TAX
;   $220A a copy of $2200 through Y      $2300-$2303 TII of $2200-$2203
        .include "common.inc"

CD_BUS    = $1800       ; read: BSY REQ MSG C/D I/O in bits 7-3; write: select
CD_DATA   = $1801
CD_ACK    = $1802
CD_AUTO   = $1808       ; reads the data byte and acknowledges it
REQ       = $40
TIMER     = $0C00
TIMER_RUN = $0C01
IRQ_MASK  = $1402
IRQ_STATE = $1403       ; read: requests; write: acknowledge the timer

        .code
reset:
        sei
        csh
        lda #$FF
        tam #$01                ; MPR0: the I/O page
        lda #$F8
        tam #$02                ; MPR1: work RAM and the stack
        lda #$80
        tam #$04                ; MPR2: CD RAM bank $80 at $4000
        ldx #$FF
        txs
        lda #$07
        sta IRQ_MASK            ; every interrupt masked

        lda #$81
        sta CD_BUS              ; select the drive
        ldx #0
send:
        jsr wait_req
        lda command,x
        sta CD_DATA
        lda #$80
        sta CD_ACK
        stz CD_ACK
        inx
        cpx #6
        bne send

        jsr wait_req
        lda CD_AUTO
        sta $2200

        jsr wait_req
        lda CD_AUTO
        inc a
        sta $2201

        jsr wait_req
        lda CD_AUTO
        tax
        lda #$00
        stx $2202

        jsr wait_req
        lda CD_AUTO
        tax
        stx $2203

        jsr wait_req
        lda CD_AUTO
        pha
        lda #$00
        pla
        sta $2204

        jsr wait_req
        lda CD_AUTO
        sta $2205
        lda $2205
        inc a
        dec a
        sta $2205

        jsr wait_req
        lda CD_AUTO
        sta $2206

        jsr wait_req
        lda CD_AUTO
        sax
        stx $2207

        jsr wait_req
        lda CD_AUTO
        sta $4000

        ; The timer's request is made pending while it is masked; the store
        ; to the mask lets it in at the end of the TAX that follows, whose
        ; handler stores X and A before anything else.
        stz TIMER
        lda #$01
        sta TIMER_RUN
wait_timer:
        lda IRQ_STATE
        and #$04
        beq wait_timer
        cli
        ldy #$03                ; timer only
        jsr wait_req
        lda CD_AUTO
        sty IRQ_MASK
        tax

        ldy $2200
        sty $220A

        tii $2200, $2300, 4
        DONE

timer:
        stx $2209
        sta $220B
        stz TIMER_RUN
        stz IRQ_STATE
        lda #$07
        sta IRQ_MASK
        rti

wait_req:
        lda CD_BUS
        and #REQ
        beq wait_req
        rts

unexpected:
        DONE

command:
        .byte $08, $00, $00, $10, $01, $00   ; READ(6) LBA 16, one sector

        .segment "VECTORS"
        .word unexpected        ; $FFF6 IRQ2
        .word unexpected        ; $FFF8 IRQ1
        .word timer             ; $FFFA timer
        .word unexpected        ; $FFFC NMI
        .word reset
