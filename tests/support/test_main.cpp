// The main of every test program.
#include "support/test_main.h"

int main(int argc, char** argv) {
    return zumbra::testing::run_tests(argc, argv);
}
