/* A program that needs nothing but the C library. */
#include <stdio.h>

int main(void) {
    puts("probe");
    return 0;
}
