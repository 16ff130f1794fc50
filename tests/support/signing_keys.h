// The committed test key pair (support/signing/), for tests that sign manifests.
#pragma once

#include <string>

namespace zumbra::testing {

// The folder that holds test-ed25519.pem, test-ed25519.pub.b64 and other-ed25519.pem.
std::string signing_keys_dir();

}  // namespace zumbra::testing
