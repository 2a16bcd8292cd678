/* Toggles one output pin for ever: just enough code behind the vector table. */
#define IOSET (*(volatile unsigned long *)0xE0028004u)
#define IODIR (*(volatile unsigned long *)0xE0028008u)
#define IOCLR (*(volatile unsigned long *)0xE002800Cu)

int main(void)
{
    IODIR = 1u << 10;
    for (;;) {
        IOSET = 1u << 10;
        for (volatile int i = 0; i < 1000; ++i) {
        }
        IOCLR = 1u << 10;
        for (volatile int i = 0; i < 1000; ++i) {
        }
    }
}
