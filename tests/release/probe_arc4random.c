/* A program that asks the C library for a function only version 2.36 has. */
#include <stdio.h>
#include <stdlib.h>

int main(void) {
    printf("%u\n", arc4random());
    return 0;
}
