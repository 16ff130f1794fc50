// The main of the end-to-end test programs: each runs in a network of its own, with everything
// it starts, before the usual private home.
#include <string_view>

#include "support/private_network.h"
#include "support/test_main.h"

int main(int argc, char** argv) {
    // Listing the cases (at build time) runs none.
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::string_view(argv[i]) == "--gtest_list_tests";
    if (!listing) zumbra::testing::enter_private_network();
    return zumbra::testing::run_tests(argc, argv);
}
