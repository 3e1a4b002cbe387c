; Selects the CD drive, reads four sectors from LBA 16 with READ(6) into
; $6000-$7FFF through the automatic-acknowledge port $1808, and leaves a
; 16-bit sum of the bytes, the status and the message byte in zero page.
        .include "common.inc"

CD_BUS    = $1800       ; read: BSY REQ MSG C/D I/O in bits 7-3; write: select
CD_DATA   = $1801
CD_ACK    = $1802
CD_AUTO   = $1808
REQ       = $40
CD        = $10

        .zeropage
sum:      .res 2        ; $2000-$2001
status:   .res 1        ; $2002
message:  .res 1        ; $2003
ptr:      .res 2
cmd_index: .res 1

        .code
reset:
        stz sum
        stz sum+1
        lda #$00
        sta ptr
        lda #$60
        sta ptr+1

        lda #$81
        sta CD_BUS      ; select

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

        cly
data:
        jsr wait_req
        lda CD_BUS
        and #CD
        bne done_data   ; C/D set: the status phase
        lda CD_AUTO     ; takes the byte and acknowledges it
        sta (ptr),y
        clc
        adc sum
        sta sum
        bcc :+
        inc sum+1
:       iny
        bne data
        inc ptr+1
        bra data

done_data:
        lda CD_DATA
        sta status
        lda #$80
        sta CD_ACK
        stz CD_ACK
        jsr wait_req
        lda CD_DATA
        sta message
        lda #$80
        sta CD_ACK
        stz CD_ACK
        DONE

wait_req:
        lda CD_BUS
        and #REQ
        beq wait_req
        rts

command:
        .byte $08, $00, $00, $10, $04, $00   ; READ(6) LBA 16, four sectors

        .segment "VECTORS"
        .word reset, reset, reset, reset, reset
