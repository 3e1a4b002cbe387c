; Start-up for C programs in the raw-payload layout: zero page and stack in
; work RAM (MPR0 = MPR1 = F8, so $00xx and $20xx are the same bytes), code
; and data from $4000. Returning from main executes an undefined opcode,
; which ends the run.
        .export         _exit
        .export         __STARTUP__ : absolute = 1
        .import         _main, initlib, donelib, zerobss
        .import         __STACKSTART__
        .importzp       sp

        .segment        "STARTUP"
        ldx     #$FF
        txs
        cld
        lda     #<__STACKSTART__
        sta     sp
        lda     #>__STACKSTART__
        sta     sp+1
        jsr     zerobss
        jsr     initlib
        jsr     _main
_exit:  jsr     donelib
        .byte   $33
