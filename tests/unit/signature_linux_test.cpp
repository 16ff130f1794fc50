// The tools' signer against the launcher's checks: the committed test keys belong together, and
// only an in-date manifest with both signing times is read. Signatures come from the tools'
// signer and the committed test keys (signature_test.cpp checks the signatures themselves).
#include <gtest/gtest.h>

#include "common/signing.h"
#include "core/platform/platform.h"
#include "core/text/base64.h"
#include "main/update/manifest.h"
#include "support/signing_keys.h"
#include "support/temp_dir.h"

namespace zumbra {
namespace {

const std::filesystem::path kKeys = testing::signing_keys_dir();

// Members are initialised in declaration order, so key has to stay above public_key, which is
// derived from it.
struct Signer {
    tools::SigningKey key = tools::load_signing_key(kKeys / "test-ed25519.pem");
    std::vector<std::uint8_t> public_key = tools::public_key_bytes(key);

    // Undoes the text form: signature_line gives base64 followed by one line end, so the last
    // character is cut off before decoding. The result is dereferenced unchecked, which relies on
    // the signer's own output decoding.
    std::vector<std::uint8_t> signature(std::string_view bytes) const {
        std::string line = tools::signature_line(key, bytes);
        return *base64_decode(std::string_view(line).substr(0, line.size() - 1));
    }
};

TEST(Signatures, TheCommittedPublicKeyIsThePrivateKeysHalf) {
    Signer signer;
    EXPECT_EQ(testing::read_file(kKeys / "test-ed25519.pub.b64"),
              base64_encode(signer.public_key) + "\n");
}

TEST(Signatures, ASignedManifestIsReadOnlyWhenWholeAndInDate) {
    Signer signer;
    const std::int64_t now = 1'800'000'000;
    // times is pasted straight after the url, so a non-empty value must begin with its own comma.
    // An empty one gives a manifest with neither signing time.
    auto document = [](const std::string& times) {
        return "{\"game\": \"2.0\", \"url\": \"http://127.0.0.1:9/b.zip\"" + times + "}\n";
    };
    // Signed 10,000 seconds before now and expiring one second after it, the nearest whole second
    // that is still in date.
    const std::string good = document(", \"signed_at\": 1799990000, \"expires\": 1800000001");
    struct Case {
        const char* name;
        std::string bytes;
        std::string signature;  // empty: the signer's line over bytes
        bool read;
    };
    // The rows cover both the document and the signature's text form. Expiry equal to now is
    // already too late. The value 1.8e12 lies far beyond now, so it is refused for being written
    // as a floating-point number, not for its date.
    const Case cases[] = {
        {"good", good, "", true},
        {"a line end of CR LF", good, base64_encode(signer.signature(good)) + "\r\n", true},
        {"no line end", good, base64_encode(signer.signature(good)), true},
        {"expires now", document(", \"signed_at\": 1, \"expires\": 1800000000"), "", false},
        {"no expires", document(", \"signed_at\": 1"), "", false},
        {"no signed_at", document(", \"expires\": 1800000001"), "", false},
        {"signed_at as text", document(", \"signed_at\": \"1\", \"expires\": 1800000001"), "",
         false},
        {"expires not whole", document(", \"signed_at\": 1, \"expires\": 1.8e12"), "", false},
        {"signed, but not JSON", "not json", "", false},
        {"a signature of another document", good, tools::signature_line(signer.key, document("")),
         false},
        {"two lines", good, base64_encode(signer.signature(good)) + "\n\n", false},
        {"63 bytes", good, base64_encode(std::vector<std::uint8_t>(63, 7)) + "\n", false},
    };
    for (const Case& c : cases) {
        // Rows without a signature are signed here over their own bytes, so a refusal among them
        // comes from the content and not from a bad signature.
        std::string line =
            c.signature.empty() ? tools::signature_line(signer.key, c.bytes) : c.signature;
        std::optional<Manifest> manifest =
            read_signed_manifest(c.bytes, line, signer.public_key, now);
        EXPECT_EQ(manifest.has_value(), c.read) << c.name;
        if (manifest) {
            EXPECT_EQ(manifest->game, "2.0") << c.name;
            EXPECT_EQ(manifest->signed_at, 1799990000) << c.name;
        }
    }
    // A key of the wrong size (one that didn't decode) verifies nothing.
    EXPECT_FALSE(read_signed_manifest(good, tools::signature_line(signer.key, good),
                                      std::vector<std::uint8_t>{}, now));
}

}  // namespace
}  // namespace zumbra
