/* A HuCard program for the development server's black-box test, written
   against cc65's own console library. It works out a small result block in
   RAM, prints a line, and ends in finished(), where a client's probe holds
   it: the client reads the block, writes a byte and takes a screenshot. */
#include <conio.h>

struct result {
    unsigned char marker[4];  /* "KOV!" */
    unsigned sum;             /* 1 + 2 + ... + 100 */
    unsigned char squares[8]; /* 0, 1, 4, ..., 49 */
    unsigned long fibonacci;  /* the 24th Fibonacci number */
};

struct result result;
unsigned spins;

void finished(void)
{
    for (;;) {
        ++spins;
    }
}

int main(void)
{
    unsigned i;
    unsigned long a = 0, b = 1, c;

    result.marker[0] = 'K';
    result.marker[1] = 'O';
    result.marker[2] = 'V';
    result.marker[3] = '!';
    result.sum = 0;
    for (i = 1; i <= 100; ++i) {
        result.sum += i;
    }
    for (i = 0; i < 8; ++i) {
        result.squares[i] = (unsigned char)(i * i);
    }
    for (i = 0; i < 24; ++i) {
        c = a + b;
        a = b;
        b = c;
    }
    result.fibonacci = a;

    clrscr();
    gotoxy(2, 3);
    cputs("DEVELOPMENT SERVER TEST");
    finished();
    return 0;
}
