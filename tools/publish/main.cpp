// zumbra-publish: makes the folder of plain files that a web server or a CDN serves to the
// launcher (see publish.h and the README's "Publishing a release").
//
//   zumbra-publish game --id ID --version V --from DIR --site SITE --base-url URL [--exe NAME]
//                       [--sign-key PRIVATE.pem [--expires-days N]]
//                       [--no-chunks | --chunk-level N]
//   zumbra-publish launcher --version V --from FILE --site SITE --base-url URL
//                           [--sign-key PRIVATE.pem [--expires-days N]]
//   zumbra-publish sign --id ID --site SITE --sign-key PRIVATE.pem [--expires-days N]
//   zumbra-publish news --id ID --site SITE --add --title T --version V --url U
//                       (--image URL | --image-file PICTURE) [--date YEAR-MONTH-DAY]
//   zumbra-publish news --id ID --site SITE --from FEED.json
//
// Exit status: 0 done (warnings on standard error), 1 refused or failed, 2 bad arguments.
#include <signal.h>

#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/catalogue/catalogue.h"
#include "core/json/json.h"
#include "core/text/path_text.h"
#include "publish.h"

namespace {

using namespace zumbra;
using namespace zumbra::publish;
namespace fs = std::filesystem;

// Printed to standard output for --help and to standard error by usage(). The ranges and defaults
// in it are plain text, so a change to the checks in signing_of() or run_game(), or to
// kDefaultChunkLevel, has to be repeated here by hand.
const char* const usage_text =
    "usage:\n"
    "  zumbra-publish game --id ID --version V --from DIR --site SITE --base-url URL"
    " [--exe NAME]\n"
    "                      [--sign-key PRIVATE.pem [--expires-days N]]\n"
    "                      [--no-chunks | --chunk-level N]\n"
    "  zumbra-publish launcher --version V --from FILE --site SITE --base-url URL\n"
    "                          [--sign-key PRIVATE.pem [--expires-days N]]\n"
    "  zumbra-publish sign --id ID --site SITE --sign-key PRIVATE.pem [--expires-days N]\n"
    "  zumbra-publish news --id ID --site SITE --add --title T --version V --url U\n"
    "                      (--image URL | --image-file PICTURE) [--date YEAR-MONTH-DAY]\n"
    "  zumbra-publish news --id ID --site SITE --from FEED.json\n"
    "ID is kestro, varnik or olumbra. A feed entry's \"v\" is the version as the launcher\n"
    "shows it (\"Open Beta 1.4.3\"); its date is today (UTC) unless --date says.\n"
    "--sign-key signs the manifest with that Ed25519 key (openssl genpkey -algorithm ed25519):\n"
    "it gets \"signed_at\" (now, or a second after the manifest it replaces when the clock\n"
    "is not past that) and \"expires\" (N days later, 30 unless --expires-days says)\n"
    "and its signature beside it, at its name + \".sig\". sign re-signs a manifest as it is.\n"
    "A game build is also published in pieces (builds/packs/, builds/indexes/), so launchers\n"
    "fetch only what changed; --chunk-level sets their Zstandard level (1 to 22, 12 unless\n"
    "given), --no-chunks publishes the archive alone.\n";

// Returns the exit status for bad arguments, so a caller can write "return usage(...)" and leave
// before anything is published.
int usage(const std::string& problem) {
    std::cerr << "zumbra-publish: " << problem << "\n" << usage_text;
    return 2;
}

// The parsed command line of one subcommand. Flags with a value and bare switches are kept apart,
// so has() knows nothing of switches such as --add; those are looked up in `switches`.
struct Arguments {
    std::map<std::string, std::string> values;
    std::set<std::string> switches;
    // The first thing found wrong, in words for usage(). While it is set the other fields may be
    // half filled, so callers test it before they read them; signing_of() reports through it too.
    std::optional<std::string> problem;

    bool has(const std::string& flag) const { return values.count(flag) != 0; }
    // Throws std::out_of_range for a flag that wasn't given, so required flags go through
    // missing() first and optional ones through get().
    const std::string& at(const std::string& flag) const { return values.at(flag); }
    std::optional<std::string> get(const std::string& flag) const {
        auto it = values.find(flag);
        return it == values.end() ? std::nullopt : std::optional(it->second);
    }
};

// Reads "--flag VALUE" and "--flag=VALUE" for the flags that take a value, and the switches.
Arguments read_arguments(int argc, char** argv, const std::set<std::string>& valued,
                         const std::set<std::string>& switches) {
    Arguments args;
    // Starts at 2 because argv[0] is the program and argv[1] the subcommand.
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        std::string flag = arg.substr(0, arg.find('='));
        // Compares the whole argument, so "--add=yes" is no switch and ends as an unknown
        // argument. Repeating a switch changes nothing, unlike repeating a flag with a value.
        if (switches.count(arg)) {
            args.switches.insert(arg);
            continue;
        }
        if (!valued.count(flag)) {
            args.problem = "unknown argument " + arg;
            return args;
        }
        std::string value;
        // The flag is shorter than the argument only when there was an "=". What follows it may be
        // empty: "--exe=" counts as given, with an empty value.
        if (flag.size() < arg.size()) {
            value = arg.substr(flag.size() + 1);
        } else if (i + 1 < argc) {
            // Takes the next argument whatever it looks like, so a value may itself begin with
            // dashes, and steps over it so that the loop doesn't read it as a flag.
            value = argv[++i];
        } else {
            args.problem = flag + " wants a value";
            return args;
        }
        // Refused rather than letting the last one win, so two different values can't hide a
        // mistake.
        if (args.has(flag)) {
            args.problem = flag + " given twice";
            return args;
        }
        args.values[flag] = value;
    }
    return args;
}

// Names the first absent flag in the order listed, or returns nothing when all are there. The at()
// calls in the run_ functions rely on this having passed.
std::optional<std::string> missing(const Arguments& args, const std::vector<std::string>& flags) {
    for (const std::string& flag : flags)
        if (!args.has(flag)) return flag + " is required";
    return std::nullopt;
}

// Runs only after the publish has returned, so the manifest it names is already in place. Warnings
// go to standard error, which leaves standard output to the result.
void report(const Published& published, const std::string& what) {
    for (const std::string& warning : published.warnings)
        std::cerr << "zumbra-publish: warning: " << warning << "\n";
    std::cout << "published " << what << ": " << path_text(published.archive) << " ("
              << published.size << " bytes, sha256 " << published.sha256 << ")\n"
              << "  at " << published.url << "\n"
              << "manifest: " << path_text(published.manifest) << "\n";
    // Empty for a launcher release, with --no-chunks, and when the build could not be indexed; the
    // archive was published alone then.
    if (published.chunked)
        std::cout << "pieces: " << published.chunked->chunks << " ("
                  << published.chunked->reused_chunks << " already published), "
                  << published.chunked->new_packs << " new packs of "
                  << published.chunked->new_pack_bytes << " bytes\n"
                  << "index: " << path_text(published.chunked->index_file) << "\n";
}

std::string today_utc() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    // Room for the ten characters of a date with a four-digit year and the closing zero.
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
    return text;
}

// The signing that --sign-key and --expires-days ask for; nothing without a key. Sets *problem
// for a bad --expires-days.
std::optional<Signing> signing_of(const Arguments& args, std::optional<std::string>* problem) {
    std::optional<std::string> days = args.get("--expires-days");
    if (!args.has("--sign-key")) {
        // Without a key the manifest gets no new "expires", so the flag would have no effect; it
        // is refused instead of being ignored.
        if (days) *problem = "--expires-days goes with --sign-key";
        return std::nullopt;
    }
    // The time taken here is only a lower bound for "signed_at": signing_time() moves past it when
    // the manifest being replaced is as late or later. The 30 is the default number of days,
    // giving an "expires" 30 * 86400 = 2592000 seconds after "signed_at".
    Signing signing{tools::load_signing_key(path_from_text(args.at("--sign-key"))),
                    static_cast<std::int64_t>(std::time(nullptr)), 30};
    if (days) {
        // A whole number of days up to ten years: a signature is only as good as its expiry.
        bool digits = !days->empty() && days->size() <= 4 &&
                      days->find_first_not_of("0123456789") == std::string::npos;
        // At most four digits reach stoi, so it can neither throw nor overflow. Anything else
        // becomes 0, which the range check refuses: "0030" gives 30, while "-5", "1.5" and "36500"
        // all give 0.
        int n = digits ? std::stoi(*days) : 0;
        if (n < 1 || n > 3650) {
            *problem = "--expires-days wants a whole number from 1 to 3650, got " + *days;
            return std::nullopt;
        }
        signing.expires_days = n;
    }
    return signing;
}

int run_game(int argc, char** argv) {
    Arguments args = read_arguments(argc, argv,
                                    {"--id", "--version", "--from", "--site", "--base-url", "--exe",
                                     "--sign-key", "--expires-days", "--chunk-level"},
                                    {"--no-chunks"});
    if (args.problem) return usage(*args.problem);
    // Problems with the signing flags come back through args.problem, so an empty result with no
    // problem set means an unsigned publish.
    std::optional<Signing> signing = signing_of(args, &args.problem);
    if (args.problem) return usage(*args.problem);
    if (auto gap = missing(args, {"--id", "--version", "--from", "--site", "--base-url"}))
        return usage(*gap);
    int chunk_level = kDefaultChunkLevel;
    if (std::optional<std::string> level = args.get("--chunk-level")) {
        if (args.switches.count("--no-chunks"))
            return usage("--chunk-level and --no-chunks don't go together");
        bool digits = !level->empty() && level->size() <= 2 &&
                      level->find_first_not_of("0123456789") == std::string::npos;
        // The same scheme as for --expires-days: up to two digits are converted, the rest becomes
        // 0 and is refused. "07" gives 7; "23" is converted but lies above the range.
        chunk_level = digits ? std::stoi(*level) : 0;
        if (chunk_level < 1 || chunk_level > 22)
            return usage("--chunk-level wants a whole number from 1 to 22, got " + *level);
    }
    // The values are matched to the fields by position, so their order must follow the struct's.
    // An absent --exe stays empty: publish_game() then looks for the catalogue's program name and
    // writes no "exe" into the manifest.
    GameRelease release{args.at("--id"),
                        args.at("--version"),
                        path_from_text(args.at("--from")),
                        path_from_text(args.at("--site")),
                        args.at("--base-url"),
                        args.get("--exe"),
                        std::move(signing)};
    release.chunks = args.switches.count("--no-chunks") == 0;
    release.chunk_level = chunk_level;
    // A refusal is thrown as an exception and ends in main() with status 1, so report() isn't
    // reached.
    report(publish_game(release), release.id + " " + release.version);
    return 0;
}

int run_launcher(int argc, char** argv) {
    // There is no --id here: the launcher fields go into the manifest of the first game in the
    // catalogue.
    Arguments args = read_arguments(
        argc, argv, {"--version", "--from", "--site", "--base-url", "--sign-key", "--expires-days"},
        {});
    if (args.problem) return usage(*args.problem);
    std::optional<Signing> signing = signing_of(args, &args.problem);
    if (args.problem) return usage(*args.problem);
    if (auto gap = missing(args, {"--version", "--from", "--site", "--base-url"}))
        return usage(*gap);
    // --from is a single file: a name ending in .zip is checked and copied as it is, anything else
    // is packed as the one program in a new archive.
    LauncherRelease release{args.at("--version"), path_from_text(args.at("--from")),
                            path_from_text(args.at("--site")), args.at("--base-url"),
                            std::move(signing)};
    report(publish_launcher(release), "launcher " + release.version);
    return 0;
}

int run_sign(int argc, char** argv) {
    Arguments args =
        read_arguments(argc, argv, {"--id", "--site", "--sign-key", "--expires-days"}, {});
    if (args.problem) return usage(*args.problem);
    // Must come before signing_of(), which returns nothing when there is no key; with --sign-key
    // known to be present, *signing below has a value.
    if (auto gap = missing(args, {"--id", "--site", "--sign-key"})) return usage(*gap);
    std::optional<Signing> signing = signing_of(args, &args.problem);
    if (args.problem) return usage(*args.problem);
    Signed done = sign_manifest(path_from_text(args.at("--site")), args.at("--id"), *signing);
    for (const std::string& warning : done.warnings)
        std::cerr << "zumbra-publish: warning: " << warning << "\n";
    std::cout << "signed: " << path_text(done.manifest) << " (expires in " << signing->expires_days
              << " days)\n";
    return 0;
}

int run_news(int argc, char** argv) {
    Arguments args = read_arguments(argc, argv,
                                    {"--id", "--site", "--from", "--title", "--date", "--version",
                                     "--url", "--image", "--image-file"},
                                    {"--add"});
    if (args.problem) return usage(*args.problem);
    if (auto gap = missing(args, {"--id", "--site"})) return usage(*gap);
    const std::string id = args.at("--id");
    const fs::path site = path_from_text(args.at("--site"));
    const bool adding = args.switches.count("--add") != 0;
    // Equal means both or neither were given, and both cases are refused; from here on, not adding
    // implies that --from has a value.
    if (adding == args.has("--from")) return usage("news wants either --add or --from");

    fs::path feed;
    if (!adding) {
        // These describe a single new entry and would be ignored when a whole feed is replaced.
        for (const char* flag :
             {"--title", "--date", "--version", "--url", "--image", "--image-file"})
            if (args.has(flag)) return usage(std::string(flag) + " goes with --add, not --from");
        const fs::path from = path_from_text(args.at("--from"));
        std::ifstream in(from, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The iterators read the buffer directly, so the state tested here is the one left by
        // opening the file: a failed open sets failbit without eofbit.
        if (!in && !in.eof()) throw PublishError("cannot read " + args.at("--from"));
        std::optional<nlohmann::json> document = parse_json(text);
        if (!document) throw PublishError(args.at("--from") + " is not valid JSON");
        // The entries are checked before the lock is taken and the old feed replaced, so a bad
        // document leaves the site as it was.
        feed = replace_news(site, id, *document);
    } else {
        if (auto gap = missing(args, {"--title", "--version", "--url"})) return usage(*gap);
        if (args.has("--image") == args.has("--image-file"))
            return usage("--add wants either --image or --image-file");
        // add_news() checks the id as well, but version_label() is given it before that.
        if (!is_catalogue_id(id)) throw PublishError("unknown game id \"" + id + "\"");
        // The date is checked later, by feed_entries() inside add_news(). The image stays empty
        // with --image-file, and add_news() fills it in once the picture is copied.
        NewsEntry entry{args.at("--title"), args.get("--date").value_or(today_utc()),
                        version_label(id, args.at("--version")), args.at("--url"),
                        args.get("--image").value_or("")};
        std::optional<fs::path> picture;
        if (auto file = args.get("--image-file")) picture = path_from_text(*file);
        feed = add_news(site, id, entry, picture);
    }
    std::cout << "feed: " << path_text(feed) << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A file size limit must fail a write, which the tool cleans up after, not kill it mid-way.
    signal(SIGXFSZ, SIG_IGN);
    if (argc < 2) return usage("say what to publish: game, launcher, news or sign");
    const std::string command = argv[1];
    // Recognised only in place of the subcommand; after one, --help is an unknown argument.
    if (command == "--help" || command == "-h") {
        std::cout << usage_text;
        return 0;
    }
    // Bad arguments return 2 from within; whatever is thrown, a PublishError or a standard library
    // error, becomes one line and status 1.
    try {
        if (command == "game") return run_game(argc, argv);
        if (command == "launcher") return run_launcher(argc, argv);
        if (command == "news") return run_news(argc, argv);
        if (command == "sign") return run_sign(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "zumbra-publish: " << e.what() << "\n";
        return 1;
    }
    // Reached only when no subcommand matched, as each branch above returns.
    return usage("unknown command " + command);
}
