; ADPCM and CD audio together, on a disc with a data track (LBA 0-15) and an
; audio track from LBA 16. READ(6) moves LBA 0-3 into ADPCM RAM by DMA; the
; ADPCM plays $8400 bytes with its half and end interrupts taken through the
; CD unit's IRQ2. Meanwhile CD audio searches track 2, plays to LBA 36, reads
; subchannel Q, plays on, pauses and resumes to LBA 60, under two fades; the
; sound generator plays three channels. When the end interrupt has come, zero
; page goes to the first 256 bytes of backup RAM for the harness; then it spins.
        .include "common.inc"

PSG_SELECT  = $0800
PSG_BALANCE = $0801
PSG_FREQ_LO = $0802
PSG_FREQ_HI = $0803
PSG_CONTROL = $0804             ; bit 7 on, bits 0-4 volume
PSG_CH_BAL  = $0805
PSG_WAVE    = $0806             ; while a channel is off each write fills the next step
PSG_NOISE   = $0807             ; channels 4 and 5
IRQ_MASK    = $1402             ; bit 0 IRQ2 (CD), bit 1 IRQ1 (VDC), bit 2 timer
CD_BUS      = $1800             ; read: BSY REQ MSG C/D I/O in bits 7-3; write: select
CD_DATA     = $1801
CD_CTRL     = $1802             ; bit 7 ACK, bits 0-6 interrupt enables; writes set both
CD_IRQ      = $1803             ; interrupts raised; a read locks backup RAM
BRAM_UNLOCK = $1807
AD_ADDR_LO  = $1808             ; write: ADPCM address latch; read: data byte with ACK
AD_ADDR_HI  = $1809
AD_DMA      = $180B
AD_CONTROL  = $180D
AD_RATE     = $180E
FADER       = $180F

REQ         = $40
CD          = $10               ; C/D: command, status or message phase
ADPCM_HALF  = $04
ADPCM_END   = $08

        .zeropage
half_irqs:  .res 1              ; $00
end_irqs:   .res 1              ; $01
statuses:   .res 8              ; $02: status byte of each command, in order
q_reply:    .res 10             ; $0A: the $DD reply
finished:   .res 1              ; $14: $A5 once everything ran
commands:   .res 1              ; commands sent so far
length:     .res 1

        .code
reset:
        sei
        csh
        cld
        ldx #$FF
        txs
        lda #$06
        sta IRQ_MASK            ; IRQ2 only

        ; Sound generator: a ramp on channel 0, two ramps on channel 1, and
        ; noise on channel 4.
        lda #$FF
        sta PSG_BALANCE
        clx
psg_channel:
        stx PSG_SELECT
        cly
psg_wave:
        tya
        cpx #0
        beq :+
        asl a
        and #31
:       sta PSG_WAVE
        iny
        cpy #32
        bne psg_wave
        lda psg_freq,x
        sta PSG_FREQ_LO
        stz PSG_FREQ_HI
        lda #$EE
        sta PSG_CH_BAL
        lda #$94
        sta PSG_CONTROL
        inx
        cpx #2
        bne psg_channel
        lda #4
        sta PSG_SELECT
        lda #$9C                ; noise at frequency 28
        sta PSG_NOISE
        lda #$CC
        sta PSG_CH_BAL
        lda #$8C
        sta PSG_CONTROL

        ; ADPCM reset: address, read and write pointers and length become 0;
        ; the RAM keeps its bytes.
        lda #$80
        sta AD_CONTROL
        stz AD_CONTROL

        ; READ(6) of LBA 0-3. DMA takes every data byte the drive offers
        ; and writes it to ADPCM RAM from address 0.
        ldx #read_cmd - cmds
        jsr send
:       lda CD_BUS
        and #REQ | CD
        cmp #REQ                ; the first data byte is offered
        bne :-
        lda #$03
        sta AD_DMA
        jsr finish              ; STATUS comes after the last byte
        stz AD_DMA

        ; Play $8400 bytes at 32 kHz from address 0 (the four sectors, then
        ; RAM still zero) and stop at the end. The half flag rises once no
        ; more than $8000 bytes remain, so a length above $8000 lets it rise
        ; during play; the end flag rises after the last byte. Reset again
        ; first: the DMA writes raised both flags.
        lda #$80
        sta AD_CONTROL
        stz AD_CONTROL
        lda #$0F
        sta AD_RATE
        stz AD_ADDR_LO
        lda #$84
        sta AD_ADDR_HI
        lda #$10                ; length = address latch
        sta AD_CONTROL
        lda #$60                ; play, stop when the length runs out
        sta AD_CONTROL
        lda CD_CTRL
        ora #ADPCM_HALF | ADPCM_END
        sta CD_CTRL
        cli

        ; Search track 2 and play; the drive answers when the search ends.
        ldx #search_cmd - cmds
        jsr send
        jsr finish
        lda #$0C                ; fade CD audio out over 2.5 s
        sta FADER
        ; Play to LBA 36 and stop there; the drive answers at the end.
        ldx #play_to_36 - cmds
        jsr send
        jsr finish
        ; Subchannel Q of the stopped drive.
        ldx #subq_cmd - cmds
        jsr send
        clx
:       jsr wait_req
        lda AD_ADDR_LO          ; $1808 read acknowledges by itself
        sta q_reply,x
        inx
        cpx #10
        bne :-
        jsr finish
        lda #$0A                ; CD audio back to full; fade ADPCM over 6.5 s
        sta FADER
        ; Play on to the end of the track, answered at once; pause after a
        ; while; resume to LBA 60, where it stops by itself.
        ldx #play_to_90 - cmds
        jsr send
        jsr finish
        ldx #2
        jsr delay
        ldx #pause_cmd - cmds
        jsr send
        jsr finish
        ldx #1
        jsr delay
        ldx #play_to_60 - cmds
        jsr send
        jsr finish

:       lda end_irqs
        beq :-
        lda #$A5
        sta finished
        lda #$F7                ; backup RAM at $4000
        tam #$04
        lda #$80
        sta BRAM_UNLOCK
        tii $2000, $4000, $0100
spin:   bra spin

; Selects the drive and sends the command at cmds+X: READ(6) has 6 bytes,
; the audio commands 10.
send:
        lda #$81
        sta CD_BUS
        lda #6
        ldy cmds,x
        cpy #$08
        beq :+
        lda #10
:       sta length
        cly
:       jsr wait_req
        lda cmds,x
        sta CD_DATA
        jsr ack
        inx
        iny
        cpy length
        bne :-
        rts

; Takes the status and message bytes, keeps the status and waits until the
; drive has left the bus.
finish:
        jsr wait_req
        lda CD_BUS
        and #CD
        beq finish              ; a data byte: DMA is still at work
        lda CD_DATA
        ldx commands
        sta statuses,x
        inc commands
        jsr ack
        jsr wait_req
        jsr ack                 ; the message byte
:       bit CD_BUS
        bmi :-                  ; BSY
        rts

wait_req:
        bit CD_BUS
        bvc wait_req
        rts

; Raises and drops ACK. The write also sets the interrupt enables, so the
; interrupt handler must not run between the read and the writes.
ack:
        php
        sei
        lda CD_CTRL
        ora #$80
        sta CD_CTRL
        and #$7F
        sta CD_CTRL
        plp
        rts

; X times 256 × 256 loops of 6 cycles: about 55 ms each at 7.16 MHz.
delay:
        cla
@outer: cly
@inner: dey
        bne @inner
        dec a
        bne @outer
        dex
        bne delay
        rts

; ADPCM half and end interrupts. Both flags stay raised, so the handler
; acknowledges by masking: the half flag until the end, the end flag for good.
irq2:
        pha
        lda CD_IRQ
        and CD_CTRL
        bit #ADPCM_END
        beq :+
        inc end_irqs
        lda CD_CTRL
        and #<~(ADPCM_HALF | ADPCM_END)
        sta CD_CTRL
        pla
        rti
:       bit #ADPCM_HALF
        beq :+
        inc half_irqs
        lda CD_CTRL
        and #<~ADPCM_HALF
        sta CD_CTRL
:       pla
        rti

ignore:
        rti

psg_freq:
        .byte $E0, $A8

cmds:
read_cmd:   .byte $08, $00, $00, $00, $04, $00                  ; LBA 0, 4 sectors
search_cmd: .byte $D8, $01, $02, $00, $00, $00, $00, $00, $00, $80  ; track 2, play
play_to_36: .byte $D9, $02, $00, $02, $36, $00, $00, $00, $00, $40  ; 00:02:36, stop and answer
subq_cmd:   .byte $DD, $00, $00, $00, $00, $00, $00, $00, $00, $00
play_to_90: .byte $D9, $03, $00, $00, $00, 90, $00, $00, $00, $00   ; LBA 90, answer at once
pause_cmd:  .byte $DA, $00, $00, $00, $00, $00, $00, $00, $00, $00
play_to_60: .byte $D9, $03, $00, $00, $00, 60, $00, $00, $00, $00   ; LBA 60, answer at once

        .segment "VECTORS"
        .word irq2, ignore, ignore, ignore, reset
