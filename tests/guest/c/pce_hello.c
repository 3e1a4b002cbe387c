/* A HuCard program written against cc65's own console library: its start-up
   code and conio set up the video controller, upload their font and print.
   (cc65's start-up code clears the BSS with a length of its size minus one,
   so a program without BSS does not link: `spins` gives it some.) */
#include <conio.h>

unsigned spins;

int main(void)
{
    clrscr();
    gotoxy(2, 3);
    cputs("HELLO, PC ENGINE!");
    gotoxy(4, 12);
    cputs("kov-headless 0123456789");
    for (;;) {
        ++spins;
    }
    return 0;
}
