// The main of the end-to-end test programs: each runs in a network of its own, with everything
// it starts, before the usual private home.
#include "support/private_network.h"
#include "support/test_main.h"

int main(int argc, char** argv) {
    zumbra::testing::enter_private_network();
    return zumbra::testing::run_tests(argc, argv);
}
