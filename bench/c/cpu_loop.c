/* A CPU-bound C program: a CRC-16 with the CCITT polynomial, bit by bit,
   over a table it refills on every pass. Built for this machine's
   raw-payload layout and, for comparison, for cc65's own 6502 simulator. */
unsigned char table[256];

int main(void) {
    unsigned i, j, crc = 0xFFFF;
    unsigned char k;
    for (j = 0; j < 400; ++j) {
        for (i = 0; i < 256; ++i) table[i] = (unsigned char)(i * 13 + j);
        for (i = 0; i < 256; ++i) {
            crc ^= (unsigned)table[i] << 8;
            for (k = 0; k < 8; ++k) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
        }
    }
    return (int)(crc & 0x7F);
}
