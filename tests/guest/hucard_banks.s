; ROM banks that name themselves: word n at offset 0, then n & $FF.
.segment "CODE"
.repeat 320, bank
        .word bank
        .res 8190, bank & $FF
.endrep
