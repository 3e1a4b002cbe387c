/* A CPU-bound C program: fills a table and folds it into a checksum, many
   times. Built for this machine's raw-payload layout and, for comparison,
   for cc65's own 6502 simulator. */
unsigned char table[256];

int main(void) {
    unsigned i, j;
    unsigned sum = 0;
    for (j = 0; j < 200; ++j) {
        for (i = 0; i < 256; ++i) table[i] = (unsigned char)(i * 13 + j);
        for (i = 0; i < 256; ++i) {
            sum += table[i] ^ 0x5A;
            if (sum & 0x100) sum ^= 0x1234;
        }
    }
    return (int)(sum & 0x7F);
}
