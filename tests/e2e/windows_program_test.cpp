// The Windows program as a player's system sees it, read from outside the program: its icon,
// version and manifest resources through icoutils (wrestool, icotool), and the release's
// Authenticode signature (tools/release/sign-windows) checked by osslsigncode against a
// certificate authority made for the test, time-stamped by a loopback responder of the test's
// own.
//
// Needs the Windows build folder in ZUMBRA_WINDOWS_BUILD_DIR (scripts/test's Windows stage sets
// it); skipped without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/image/image.h"
#include "support/build_paths.h"
#include "support/pictures.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "support/wine.h"

namespace zumbra::build {
// Defined in the launcher's own build code. The version test takes its expected numbers and
// strings from this constant, so a new version needs no edit here.
extern const char* const LAUNCHER_VERSION;
}

namespace zumbra {
namespace {

namespace fs = std::filesystem;
using testing::run_shell;
using testing::shell_quoted;
using testing::ShellRun;

// Opened in binary mode so that no byte is translated. A file that can't be opened gives an empty
// string instead of an error, so callers see a failed comparison or parse, or simply poll again.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Shared ground for the tests below: exe is the program under test and is only read, while
// everything a test writes or alters goes into root. A skip or a failed assertion in SetUp keeps
// the test's body from running, so the bodies can rely on exe being there.
struct WindowsProgram : ::testing::Test {
    fs::path exe;
    testing::TempDir root;

    void SetUp() override {
        auto dir = testing::windows_build_dir();
        if (!dir) GTEST_SKIP() << "ZUMBRA_WINDOWS_BUILD_DIR is not set";
        exe = *dir / "ZumbraLauncher.exe";
        ASSERT_TRUE(fs::is_regular_file(exe)) << exe;
    }

    // A shell command's output; the test fails when the command does.
    std::string output_of(const std::string& command) {
        ShellRun run = run_shell(command);
        // EXPECT and not ASSERT, because gtest's fatal assertions can't be used in a function that
        // returns a value. After a failing command the caller still goes on with whatever was
        // printed.
        EXPECT_EQ(run.status, 0) << command << "\n" << run.out;
        return run.out;
    }
};

// ---- Version resource: a small reader of VS_VERSIONINFO's tree of blocks ------------------------

struct VersionBlock {
    // One node of the tree. The root carries the fixed binary version numbers in value, and the
    // string blocks further down carry their readable form in text. For a string, value also holds
    // the raw UTF-16 bytes with the terminating zero.
    std::string key;
    std::string text;   // a string value (type 1), as ASCII
    std::string value;  // the raw value bytes
    std::vector<VersionBlock> children;
};

// Little-endian: the bytes BD 04 give 0x04BD. Each char goes through uint8_t first, because a
// signed char of 0x80 or more would otherwise spread its sign over the high bits. Nothing is
// checked here: the caller makes sure that at + 1 is inside the string.
std::uint16_t u16(const std::string& d, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(d[at]) |
                                      static_cast<std::uint8_t>(d[at + 1]) << 8);
}
// The low half comes first: BD 04 EF FE reads as 0x04BD and 0xFEEF, which makes 0xFEEF04BD.
std::uint32_t u32(const std::string& d, std::size_t at) {
    return u16(d, at) | static_cast<std::uint32_t>(u16(d, at + 2)) << 16;
}
// Rounds up to the next multiple of four: 38 becomes 40, and 40 stays 40. Offsets count from the
// start of the whole resource, not from the block being read.
std::size_t aligned(std::size_t at) {
    return (at + 3) & ~std::size_t{3};
}

// UTF-16 text of the resource up to its terminating zero; nothing when it isn't plain ASCII.
std::optional<std::string> ascii_utf16(const std::string& d, std::size_t& at, std::size_t end) {
    // On success the caller's position has moved past the terminating zero, which is where
    // parse_block goes on. The loop needs both bytes of a character before end, so an odd last
    // byte is never read as half of one.
    std::string text;
    for (; at + 1 < end; at += 2) {
        std::uint16_t c = u16(d, at);
        if (c == 0) {
            at += 2;
            return text;
        }
        if (c > 0x7F) return std::nullopt;
        text += static_cast<char>(c);
    }
    // The block ended before a terminating zero came, so the text is cut short and counts as
    // malformed.
    return std::nullopt;
}

// Reads the block at the given offset and, by recursion, its children; one malformed block
// anywhere makes the whole parse return nothing. For the root, the key VS_VERSION_INFO takes 32
// bytes with its zero after the 6-byte header, so it ends at 38, the 52-byte value starts at 40,
// and the children start at 92.
std::optional<VersionBlock> parse_block(const std::string& d, std::size_t at) {
    if (at + 6 > d.size()) return std::nullopt;
    const std::size_t length = u16(d, at), value_length = u16(d, at + 2), type = u16(d, at + 4);
    const std::size_t end = at + length;
    // A length below the header's own 6 bytes must be refused: with a length of 0 the loop over
    // the children would never move forward.
    if (length < 6 || end > d.size()) return std::nullopt;
    VersionBlock block;
    std::size_t p = at + 6;
    auto key = ascii_utf16(d, p, end);
    if (!key) return std::nullopt;
    block.key = *key;
    p = aligned(p);
    // For text the length counts 16-bit characters, for binary data it counts bytes. "Zumbra
    // Launcher" with its zero is 16 characters, so 32 bytes.
    const std::size_t value_bytes = type == 1 ? value_length * 2 : value_length;
    if (p + value_bytes > end) return std::nullopt;
    block.value = d.substr(p, value_bytes);
    if (type == 1 && value_length > 0) {
        // Read through a copy of the position: p must stay at the start of the value, since the
        // children's offset is worked out from it.
        std::size_t q = p;
        auto text = ascii_utf16(d, q, p + value_bytes);
        if (!text) return std::nullopt;
        block.text = *text;
    }
    for (p = aligned(p + value_bytes); p < end;) {
        auto child = parse_block(d, p);
        if (!child) return std::nullopt;
        // The child's length is its first field. It leaves out the padding after the child, so the
        // sum is rounded up to reach the next sibling.
        p = aligned(p + u16(d, p));
        block.children.push_back(std::move(*child));
    }
    return block;
}

TEST_F(WindowsProgram, FirstIconGroupHoldsEverySizeResampledFromThePicture) {
    // The shortcuts name "the program's first icon": the first group must be the launcher's.
    std::string groups = output_of("wrestool -l --type=14 " + shell_quoted(exe.string()));
    // Searching backwards from position 0 can only match at the very start, so this is a test of
    // the listing's first line.
    ASSERT_EQ(groups.rfind("--type=14 --name=1 ", 0), 0u) << groups;

    fs::path ico = root.path / "group.ico", images = root.path / "images";
    fs::create_directories(images);
    output_of("wrestool -x --type=14 --name=1 -o " + shell_quoted(ico.string()) + " " +
              shell_quoted(exe.string()));
    std::string listing = output_of("icotool -l " + shell_quoted(ico.string()));
    std::vector<int> widths;
    // Only 32-bit images match. One of lower colour depth would be missing from widths and fail
    // the comparison below, which also fixes the order of the images.
    std::regex entry(R"(--width=(\d+) --height=(\d+) --bit-depth=32)");
    for (std::sregex_iterator m(listing.begin(), listing.end(), entry), e; m != e; ++m) {
        EXPECT_EQ((*m)[1], (*m)[2]) << listing;
        widths.push_back(std::stoi((*m)[1]));
    }
    EXPECT_EQ(widths, (std::vector<int>{16, 24, 32, 48, 64, 256})) << listing;

    output_of("icotool -x -o " + shell_quoted(images.string()) + " " + shell_quoted(ico.string()));
    // Colour and coverage averaged over the whole image (premultiplied, so transparent pixels
    // lend no colour): a well resampled image keeps the large one's, garbage or a blank doesn't.
    struct Mean {
        double r = 0, g = 0, b = 0, a = 0;
    };
    std::map<int, Mean> means;
    for (const auto& file : fs::directory_iterator(images)) {
        auto picture = testing::read_picture(file.path());
        ASSERT_TRUE(picture) << file.path() << " does not decode";
        ASSERT_EQ(picture->width, picture->height) << file.path();
        Mean mean;
        const double pixels = static_cast<double>(picture->width) * picture->height;
        // Four bytes to a pixel, weighted by its alpha. An image that is half opaque with red 200
        // and half transparent gets a red mean of 100 and an alpha mean of 127.5; both are on the
        // 0 to 255 scale that the tolerance below is given in.
        for (std::size_t p = 0; p < picture->rgba.size(); p += 4) {
            const double alpha = picture->rgba[p + 3] / 255.0;
            mean.r += picture->rgba[p] * alpha / pixels;
            mean.g += picture->rgba[p + 1] * alpha / pixels;
            mean.b += picture->rgba[p + 2] * alpha / pixels;
            mean.a += picture->rgba[p + 3] / pixels;
        }
        means[static_cast<int>(picture->width)] = mean;
    }
    ASSERT_EQ(means.size(), 6u);
    const Mean large = means[256];
    // Without this floor a set of blank images would pass, since they all agree with each other.
    ASSERT_GT(large.a, 32) << "the 256 x 256 image is nearly blank";
    for (const auto& [size, mean] : means) {
        EXPECT_NEAR(mean.r, large.r, 6) << size;
        EXPECT_NEAR(mean.g, large.g, 6) << size;
        EXPECT_NEAR(mean.b, large.b, 6) << size;
        EXPECT_NEAR(mean.a, large.a, 6) << size;
    }
}

TEST_F(WindowsProgram, VersionResourceNamesTheLauncherAndItsVersion) {
    fs::path raw = root.path / "version.bin";
    output_of("wrestool -x --raw --type=16 -o " + shell_quoted(raw.string()) + " " +
              shell_quoted(exe.string()));
    auto info = parse_block(read_bytes(raw), 0);
    ASSERT_TRUE(info) << "the version resource does not parse";
    ASSERT_EQ(info->key, "VS_VERSION_INFO");

    // The numbers Explorer shows: 3.1.2 is 3.1.2.0 in both the file's and the product's version.
    std::smatch parts;
    const std::string version = build::LAUNCHER_VERSION;
    ASSERT_TRUE(std::regex_match(version, parts, std::regex(R"((\d+)\.(\d+)\.(\d+))")));
    // This is the size of VS_FIXEDFILEINFO, and it has to hold before the reads below, which reach
    // up to byte 23. The file version is at offsets 8 and 12, the product version at 16 and 20.
    ASSERT_EQ(info->value.size(), 52u);
    EXPECT_EQ(u32(info->value, 0), 0xFEEF04BDu);
    // Two numbers share each 32-bit word: 3.1.2 gives 0x00030001 for high and 0x00020000 for low,
    // whose lower half is the fourth number, zero.
    const std::uint32_t high = std::stoul(parts[1]) << 16 | std::stoul(parts[2]);
    const std::uint32_t low = std::stoul(parts[3]) << 16;
    EXPECT_EQ(u32(info->value, 8), high);
    EXPECT_EQ(u32(info->value, 12), low);
    EXPECT_EQ(u32(info->value, 16), high);
    EXPECT_EQ(u32(info->value, 20), low);

    std::map<std::string, std::string> strings;
    for (const auto& block : info->children) {
        if (block.key != "StringFileInfo") continue;
        ASSERT_EQ(block.children.size(), 1u);
        // The key is a language and a code page in hex: 0409 is US English and 04B0 is 1200,
        // Unicode.
        EXPECT_EQ(block.children[0].key, "040904B0");
        for (const auto& value : block.children[0].children) strings[value.key] = value.text;
    }
    // A string missing from the resource comes back from the map as an empty one, so it fails its
    // comparison here without a check of its own.
    EXPECT_EQ(strings["ProductName"], "Zumbra Launcher");
    EXPECT_EQ(strings["FileDescription"], "Zumbra Launcher");
    EXPECT_EQ(strings["ProductVersion"], version);
    EXPECT_EQ(strings["FileVersion"], version);
    EXPECT_EQ(strings["OriginalFilename"], "ZumbraLauncher.exe");
    EXPECT_TRUE(std::regex_match(strings["LegalCopyright"], std::regex("Copyright \\(C\\) .+")))
        << strings["LegalCopyright"];
}

TEST_F(WindowsProgram, ManifestIsTheOnlyOneAndAsksForScalingLongPathsAndCommonControls) {
    // A second manifest (the toolchain's default one) would leave Windows to pick either.
    std::string listing = output_of("wrestool -l --type=24 " + shell_quoted(exe.string()));
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 1) << listing;
    EXPECT_EQ(listing.rfind("--type=24 --name=1 ", 0), 0u) << listing;

    fs::path raw = root.path / "manifest.xml";
    output_of("wrestool -x --raw --type=24 --name=1 -o " + shell_quoted(raw.string()) + " " +
              shell_quoted(exe.string()));
    std::string xml = read_bytes(raw);
    const char* const expected[] = {
        R"(<dpiAwareness[^>]*>\s*PerMonitorV2, PerMonitor\s*</dpiAwareness>)",
        R"(<dpiAware[^>]*>\s*true/pm\s*</dpiAware>)",
        R"(<longPathAware[^>]*>\s*true\s*</longPathAware>)",
        R"(<supportedOS Id="\{35138b9a-5d96-4fbd-8e2d-a2440225f93a\}"/>)",  // 7
        R"(<supportedOS Id="\{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38\}"/>)",  // 8
        R"(<supportedOS Id="\{1f676c76-80e1-4239-95bb-83d0f6d0da78\}"/>)",  // 8.1
        R"(<supportedOS Id="\{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a\}"/>)",  // 10 and 11
        R"(<dependentAssembly>\s*<assemblyIdentity type="win32" name="Microsoft.Windows.Common-Controls" version="6.0.0.0" processorArchitecture="\*")",
        R"(<requestedExecutionLevel level="asInvoker")",
    };
    // Each pattern is searched for by itself, so the order of the elements in the manifest is
    // free, and the patterns leave room for extra attributes and white space.
    for (const char* pattern : expected) {
        EXPECT_TRUE(std::regex_search(xml, std::regex(pattern))) << pattern << "\n" << xml;
    }
}

// ---- Signing ------------------------------------------------------------------------------------

// A throwaway certificate authority and a code-signing certificate it issued, with the key
// encrypted by a password, as PEM files and as one PKCS#12 file; and a time-stamping certificate
// of the same authority with the settings of openssl's responder (tsa.*, for
// support/timestamp_responder.py).
struct SigningKit {
    fs::path ca, cert, key, pkcs12;
    // The spaces, quotes and dollar sign are there on purpose: a script that passes the password
    // through a shell unquoted would change it, and signing would fail.
    std::string password = "kit password 'with' $pecial chars";
};

SigningKit make_signing_kit(const fs::path& dir) {
    SigningKit kit{dir / "ca.pem", dir / "cert.pem", dir / "key.pem", dir / "cert.p12"};
    // openssl takes the password from the environment, as the release takes it.
    std::string script =
        "set -e; cd " + shell_quoted(dir.string()) +
        "; export KIT_PASS=" + shell_quoted(kit.password) +
        "; printf 'basicConstraints=CA:FALSE\\nkeyUsage=critical,digitalSignature\\n"
        "extendedKeyUsage=codeSigning\\n' >leaf.ext"
        "; openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -subj '/CN=Test Root' "
        "-days 2 -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign "
        "-out ca.pem"
        "; openssl req -newkey rsa:2048 -passout env:KIT_PASS -keyout key.pem "
        "-subj '/CN=Test Studio' -out leaf.csr"
        "; openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1 "
        "-extfile leaf.ext -out cert.pem"
        "; openssl pkcs12 -export -in cert.pem -inkey key.pem -certfile ca.pem "
        "-passin env:KIT_PASS -passout env:KIT_PASS -out cert.p12"
        "; printf 'basicConstraints=CA:FALSE\\nkeyUsage=critical,digitalSignature\\n"
        "extendedKeyUsage=critical,timeStamping\\n' >tsa.ext"
        "; openssl req -newkey rsa:2048 -nodes -keyout tsa.key -subj '/CN=Test Time' -out tsa.csr"
        "; openssl x509 -req -in tsa.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1 "
        "-extfile tsa.ext -out tsa.pem"
        "; printf '[tsa]\\ndefault_tsa = tsa_config\\n[tsa_config]\\nserial = tsaserial\\n"
        "signer_digest = sha256\\ndefault_policy = 1.2.3.4.1\\ndigests = sha256, sha384, sha512\\n"
        "ess_cert_id_alg = sha256\\n' >tsa.cnf; echo 01 >tsaserial";
    // Because of set -e the first failing openssl call ends the subshell with its status, and the
    // redirection around the whole group puts its message in the output. The kit is returned even
    // then, so callers run on into their own failures.
    ShellRun run = run_shell("(" + script + ") 2>&1");
    EXPECT_EQ(run.status, 0) << run.out;
    return kit;
}

TEST_F(WindowsProgram, SignedReleaseVerifiesAndATamperedByteDoesNot) {
    for (const char* tool : {"openssl", "osslsigncode"})
        ASSERT_TRUE(testing::find_program(tool)) << tool << " is not installed";
    // Made before the responder starts, since that is given this folder and finds its tsa files
    // there.
    SigningKit kit = make_signing_kit(root.path);
    const std::string ca = shell_quoted(kit.ca.string());
    const std::string sign = shell_quoted(build_paths::sign_windows);

    // An RFC 3161 service of the test's own, on loopback.
    ASSERT_TRUE(testing::find_program("python3"));
    testing::Child responder = testing::spawn(
        {*testing::find_program("python3"), build_paths::timestamp_responder, root.path.string()},
        testing::child_environment(root.path, root.path / "appdata", ""),
        root.path / "responder.out", root.path / "responder.err");
    std::string port;
    // The responder prints its port as a line. Waiting for the newline, and not just for any
    // output, keeps a half-written number from being taken as the port.
    ASSERT_TRUE(testing::eventually([&] {
        port = read_bytes(root.path / "responder.out");
        return port.ends_with('\n');
    })) << read_bytes(root.path / "responder.err");
    port.pop_back();

    struct Case {
        const char* name;
        std::string environment;  // the variables the release is given
        bool stamped;
    };
    const Case cases[] = {
        {"PEM certificate and encrypted key",
         "ZUMBRA_SIGN_CERT=" + shell_quoted(kit.cert.string()) +
             " ZUMBRA_SIGN_KEY=" + shell_quoted(kit.key.string()),
         false},
        {"PKCS#12 file, time-stamped",
         "ZUMBRA_SIGN_CERT=" + shell_quoted(kit.pkcs12.string()) +
             " ZUMBRA_SIGN_TIMESTAMP_URL=http://127.0.0.1:" + port,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path program = root.path / "ZumbraLauncher.exe";
        // A fresh copy for each case, because the one before was left signed and then damaged.
        fs::copy_file(exe, program, fs::copy_options::overwrite_existing);
        const std::string p = shell_quoted(program.string());
        ShellRun signing =
            run_shell("env " + c.environment + " ZUMBRA_SIGN_PASS=" + shell_quoted(kit.password) +
                      " ZUMBRA_SIGN_CA_FILE=" + ca + " " + sign + " " + p + " 2>&1");
        ASSERT_EQ(signing.status, 0) << signing.out;
        EXPECT_EQ(signing.out.find(kit.password), std::string::npos) << signing.out;

        // Run twice, before and after the damage, so only the changed byte can account for a
        // different result. The same authority issued the signing and the time-stamping
        // certificate, hence one file for both options.
        const std::string verify =
            "osslsigncode verify -CAfile " + ca + " -TSA-CAfile " + ca + " -in " + p + " 2>&1";
        ShellRun verified = run_shell(verify);
        EXPECT_EQ(verified.status, 0) << verified.out;
        EXPECT_NE(verified.out.find("Test Studio"), std::string::npos) << verified.out;
        EXPECT_NE(verified.out.find("SHA256"), std::string::npos) << verified.out;
        // osslsigncode 2.9 says "Timestamp time", Debian 12's 2.5 "The signature is timestamped".
        const bool stamped = verified.out.find("Timestamp time") != std::string::npos ||
                             verified.out.find("The signature is timestamped") != std::string::npos;
        // Compared both ways: the case without a time-stamp service must not show a stamp either.
        EXPECT_EQ(stamped, c.stamped) << verified.out;

        // One byte of code changed after signing.
        {
            // Opening for both reading and writing keeps the file's contents, where writing alone
            // would empty it. The seek between the read and the write is required by the stream,
            // flipping a bit changes the byte whatever it was, and the scope's end closes the file
            // before it is verified again.
            std::fstream f(program, std::ios::in | std::ios::out | std::ios::binary);
            f.seekg(0x1000);
            char byte = 0;
            f.read(&byte, 1);
            f.seekp(0x1000);
            byte = static_cast<char>(byte ^ 0x01);
            f.write(&byte, 1);
        }
        ShellRun tampered = run_shell(verify);
        EXPECT_NE(tampered.status, 0) << tampered.out;
    }
    responder.kill_and_reap();
}

TEST_F(WindowsProgram, SigningRefusesWhatWouldNotVerifyAndLeavesTheProgramAsItWas) {
    ASSERT_TRUE(testing::find_program("openssl"));
    SigningKit kit = make_signing_kit(root.path);
    fs::path program = root.path / "ZumbraLauncher.exe";
    // One copy serves all the cases, since each of them has to leave it byte for byte as it was.
    fs::copy_file(exe, program);
    const std::string original = read_bytes(program);
    const std::string sign = shell_quoted(build_paths::sign_windows);
    const std::string p = shell_quoted(program.string());
    const std::string cert = "ZUMBRA_SIGN_CERT=" + shell_quoted(kit.cert.string()) +
                             " ZUMBRA_SIGN_KEY=" + shell_quoted(kit.key.string());

    struct Case {
        const char* name;
        std::string environment;
        int status;
    };
    const Case cases[] = {
        {"no certificate: unsigned, as without signing", "", 0},
        {"a key without its certificate", "ZUMBRA_SIGN_KEY=" + shell_quoted(kit.key.string()), 1},
        {"a wrong password", cert + " ZUMBRA_SIGN_PASS=wrong", 1},
        // Signed, but by a certificate the trusted authorities did not issue.
        {"an untrusted issuer",
         cert + " ZUMBRA_SIGN_PASS=" + shell_quoted(kit.password) +
             " ZUMBRA_SIGN_CA_FILE=" + shell_quoted(kit.cert.string()),
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears signing settings inherited from the surrounding environment, such as a release
        // machine's, so that each case sees just its own variables. The options have to come
        // before the assignments, as env stops reading options there.
        ShellRun run = run_shell(
            "env -u ZUMBRA_SIGN_CERT -u ZUMBRA_SIGN_KEY -u ZUMBRA_SIGN_PASS "
            "-u ZUMBRA_SIGN_TIMESTAMP_URL -u ZUMBRA_SIGN_CA_FILE " +
            c.environment + " " + sign + " " + p + " 2>&1");
        EXPECT_EQ(run.status, c.status) << run.out;
        if (c.status == 0) {
            EXPECT_NE(run.out.find("stays unsigned"), std::string::npos) << run.out;
        }
        EXPECT_EQ(read_bytes(program), original);
        EXPECT_EQ(run.out.find(kit.password), std::string::npos) << run.out;
    }
    // Looks at the names in the folder once all cases are over, so a partly signed file left by
    // any one of them is found.
    for (const auto& file : fs::directory_iterator(root.path))
        EXPECT_EQ(file.path().filename().string().find(".signed"), std::string::npos)
            << "left behind: " << file.path();
}

}  // namespace
}  // namespace zumbra
