#include "publish.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <system_error>

#include "common/zip_builder.h"
#include "core/archive/archive.h"
#include "core/catalogue/catalogue.h"
#include "core/json/json.h"
#include "core/locations/locations.h"
#include "core/platform/platform.h"
#include "core/text/ascii.h"
#include "core/text/path_text.h"

namespace zumbra::publish {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* launcher_keys[] = {"launcher", "launcher_url", "launcher_sha256"};
constexpr const char* news_keys[] = {"title", "date", "v", "url", "image"};
// What the launcher reads of a release or a picture at most; larger ones would never arrive.
constexpr std::uint64_t largest_launcher = 512ull << 20;
constexpr std::uint64_t largest_picture = 16ull << 20;

[[noreturn]] void refuse(const std::string& text) {
    throw PublishError(text);
}

std::string system_error_text(int code) {
    return std::error_code(code, std::generic_category()).message();
}

std::string quoted(const fs::path& path) {
    return "\"" + path_text(path) + "\"";
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
    return ascii_lower(text).ends_with(ascii_lower(suffix));
}

// The file a site path ("/launcher/latest.json") is kept in below the site folder.
fs::path site_file(const fs::path& site, std::string_view site_path) {
    while (!site_path.empty() && site_path.front() == '/') site_path.remove_prefix(1);
    return site / path_from_text(site_path);
}

const GameEntry& catalogue_game(const std::string& id) {
    if (!is_catalogue_id(id)) {
        std::string ids;
        for (const GameEntry& game : game_catalogue())
            ids += (ids.empty() ? "" : ", ") + std::string(game.id);
        refuse("unknown game id \"" + id + "\" (the catalogue has " + ids + ")");
    }
    return find_game(id);
}

void check_version(const std::string& version) {
    if (!is_safe_version(version))
        refuse("version \"" + version +
               "\" can't be used in a file name: use letters, digits, \".\", \"-\", \"_\" and "
               "\"+\", not starting with \".\"");
}

// Site files are no larger than the launcher reads (a manifest or a feed of at most 4 MiB).
constexpr std::size_t largest_site_json = 4u << 20;
constexpr std::size_t largest_signature = 1024;
constexpr std::int64_t day_seconds = 24 * 60 * 60;
// In the site folder; publishes into one folder hold it in turn.
constexpr const char* lock_name = ".zumbra-publish.lock";

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool exists_here(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// A regular file of at most max_bytes, whole.
std::string read_small(const fs::path& path, std::size_t max_bytes) {
    std::optional<std::string> bytes = platform::read_small_file(path, max_bytes);
    if (!bytes)
        refuse("cannot read " + quoted(path) + " (a plain file of at most " +
               std::to_string(max_bytes) + " bytes)");
    return *bytes;
}

// The JSON document in a file of the site, or nothing when there is no such file yet. One that
// can't be read or parsed is refused rather than replaced: it may hold fields we would lose.
std::optional<json> read_site_json(const fs::path& path) {
    if (!exists_here(path)) return std::nullopt;
    std::optional<json> document = parse_json(read_small(path, largest_site_json));
    if (!document) refuse(quoted(path) + " is not valid JSON; fix or remove it before publishing");
    return document;
}

fs::path signature_path_of(const fs::path& manifest) {
    fs::path path = manifest;
    path += ".sig";
    return path;
}

// The game's manifest as it is before this publish (an empty object when there is none). Refused:
// one that isn't a JSON object, one that names another game, and, when this publish doesn't
// sign, one with a signature beside it, which would then pair with other bytes.
json read_manifest(const fs::path& path, const std::string& id,
                   const std::optional<Signing>& signing, bool* existed) {
    if (!signing && exists_here(signature_path_of(path)))
        refuse(quoted(path) + " is signed: publish with --sign-key, or delete " +
               quoted(signature_path_of(path)) + " first to stop signing it");
    std::optional<json> document = read_site_json(path);
    *existed = document.has_value();
    if (!document) return json::object();
    if (!document->is_object())
        refuse(quoted(path) + " is not a JSON object; fix or remove it before publishing");
    if (auto named = document->find("id"); named != document->end() && *named != id)
        refuse(quoted(path) + " is the manifest of another game (\"id\" " + named->dump() +
               "); fix or remove it before publishing");
    return *document;
}

std::string manifest_bytes(const json& manifest) {
    return manifest.dump(2) + "\n";
}

void sync_path(const fs::path& path, int flags) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) refuse("cannot sync " + quoted(path) + ": " + system_error_text(errno));
    int result = ::fsync(fd);
    int error = errno;
    ::close(fd);
    if (result != 0) refuse("cannot sync " + quoted(path) + ": " + system_error_text(error));
}

fs::path folder_of(const fs::path& path) {
    return path.parent_path().empty() ? fs::path(".") : path.parent_path();
}

void make_folders(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) refuse("cannot make the folder " + quoted(folder) + ": " + ec.message());
}

// Holds the lock on a site folder while it lives, so that publishes into one folder take turns
// at reading and replacing its manifests and feeds, and none loses what another wrote.
class SiteLock {
  public:
    explicit SiteLock(const fs::path& site) {
        make_folders(site);
        const fs::path path = site / lock_name;
        // Never through a link planted at the name, and never waiting on a pipe there.
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
        struct stat info {};
        if (fd_ < 0 || ::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode))
            refuse("cannot take the lock " + quoted(path) + ": " +
                   (fd_ < 0 ? system_error_text(errno) : "not a plain file"));
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
        if (errno == EWOULDBLOCK)
            std::cerr << "zumbra-publish: waiting for another publish into " << quoted(site)
                      << " to end\n";
        while (::flock(fd_, LOCK_EX) != 0)
            if (errno != EINTR)
                refuse("cannot take the lock " + quoted(path) + ": " + system_error_text(errno));
    }
    SiteLock(const SiteLock&) = delete;
    SiteLock& operator=(const SiteLock&) = delete;
    ~SiteLock() {
        if (fd_ >= 0) ::close(fd_);  // lets go of the lock
    }

  private:
    int fd_ = -1;
};

// A temporary name next to `path` that no other run uses.
fs::path temporary_name(const fs::path& path) {
    return path.parent_path() /
           ("." + path_text(path.filename()) + ".tmp-" + std::to_string(::getpid()));
}

// Removes a temporary file when it goes out of scope, unless it was kept.
struct TempFile {
    fs::path path;
    ~TempFile() {
        if (path.empty()) return;
        std::error_code ec;
        fs::remove(path, ec);
    }
};

platform::StagedFile stage(const fs::path& path, std::string_view bytes) {
    make_folders(folder_of(path));
    std::optional<platform::StagedFile> staged = platform::stage_file(path, as_bytes(bytes), 0644);
    if (!staged) refuse("cannot write " + quoted(path) + ": " + system_error_text(errno));
    return std::move(*staged);
}

// The "signed_at" of a manifest that replaces `old`: the signer's clock, unless that is not
// later than the old one's. A launcher refuses a manifest signed before one it took, and takes
// the same time again, so the new one is then one second after the old: every launcher takes
// it, and the old one can't be served again in its place.
std::int64_t signing_time(const json& old, const Signing& signing,
                          std::vector<std::string>& notes) {
    // The last second of the year 9999: later times are no clock's, and would overflow here.
    constexpr std::int64_t latest = 253402300799;
    auto it = old.find("signed_at");
    if (it == old.end() || !it->is_number_integer()) return signing.now;
    if (it->is_number_unsigned() ? it->get<std::uint64_t>() > latest
                                 : it->get<std::int64_t>() > latest)
        refuse(
            "the manifest being replaced says it was signed after the year 9999 (\"signed_at\" " +
            it->dump() + "); fix or remove it before publishing");
    const std::int64_t before = it->get<std::int64_t>();
    if (before < signing.now) return signing.now;
    notes.push_back("signed_at is " + std::to_string(before + 1) +
                    ", one second after the manifest it replaces; this machine's clock reads " +
                    std::to_string(signing.now) +
                    (before > signing.now ? ", behind that manifest's: check the clock" : ""));
    return before + 1;
}

// Puts the new signature back out of the way of the old manifest it would now pair with: the
// old signature when there was one, else none.
bool take_back_signature(const fs::path& signature_path,
                         std::optional<platform::StagedFile>& old_signature) {
    if (old_signature) return platform::put_in_place(*old_signature);
    std::error_code ec;
    return fs::remove(signature_path, ec) || !ec;
}

// Replaces the manifest (with signing: its times, and its signature beside it, which goes in
// first). The manifest's rename is the commit point. Before it, a failure puts back what this
// run changed and calls `undo` (which takes back a new archive), so the site is as it was.
// After it nothing is undone, since the live manifest names what it names: a failure to make
// the folder durable is reported as such.
void commit_manifest(const fs::path& path, json manifest, const json& old,
                     const std::optional<Signing>& signing, const std::function<void()>& undo,
                     std::vector<std::string>& notes) {
    const fs::path signature_path = signature_path_of(path);
    try {
        std::optional<platform::StagedFile> signature;
        std::optional<platform::StagedFile> old_signature;
        if (signing) {
            const std::int64_t signed_at = signing_time(old, *signing, notes);
            manifest["signed_at"] = signed_at;
            manifest["expires"] = signed_at + signing->expires_days * day_seconds;
        }
        const std::string bytes = manifest_bytes(manifest);
        if (signing) {
            signature = stage(signature_path, tools::signature_line(signing->key, bytes));
            if (exists_here(signature_path))
                old_signature =
                    stage(signature_path, read_small(signature_path, largest_signature));
        }
        platform::StagedFile document = stage(path, bytes);
        // Between these two renames a reader finds a signature that doesn't match the manifest
        // and refuses it, as it would an unreachable service.
        if (signature && !platform::put_in_place(*signature))
            refuse("cannot replace " + quoted(signature_path) + ": " + system_error_text(errno));
        if (!platform::put_in_place(document)) {
            const std::string failure =
                "cannot replace " + quoted(path) + ": " + system_error_text(errno);
            if (signature && !take_back_signature(signature_path, old_signature))
                refuse(failure + "; nor could the signature beside it be put back, so launchers " +
                       "refuse the manifest until it is signed again (zumbra-publish sign)");
            refuse(failure);
        }
    } catch (...) {
        undo();
        throw;
    }
    if (!platform::sync_folder(folder_of(path)))
        refuse("the new manifest " + quoted(path) +
               " is in place, but its folder could not be made durable: " +
               system_error_text(errno) + "; publish again once the disk is fine");
}

// ---- the folder of a build -------------------------------------------------------------------

struct Gathered {
    std::vector<tools::ZipEntry> entries;  // sorted by name
    std::vector<std::string> problems;     // one line per refused file
};

bool inside(const fs::path& top, const fs::path& path) {
    fs::path relative = path.lexically_relative(top);
    return !relative.empty() && *relative.begin() != "..";
}

Gathered gather_build(const fs::path& from) {
    std::error_code ec;
    const fs::path top = fs::canonical(from, ec);
    if (ec || !fs::is_directory(top)) refuse(quoted(from) + " is not a folder");
    Gathered gathered;
    fs::recursive_directory_iterator it(top, ec), end;
    if (ec) refuse("cannot read " + quoted(from) + ": " + ec.message());
    for (; it != end; it.increment(ec)) {
        if (ec) refuse("cannot read " + quoted(from) + ": " + ec.message());
        const fs::path path = it->path();
        const std::string name = path_text(path.lexically_relative(top).generic_string());
        fs::file_status status = fs::symlink_status(path, ec);
        if (ec) refuse("cannot read " + quoted(path) + ": " + ec.message());
        if (fs::is_directory(status)) continue;
        fs::path content = path;
        if (fs::is_symlink(status)) {
            fs::path target = fs::canonical(path, ec);
            if (ec) {
                gathered.problems.push_back(name + ": a link that leads nowhere");
                ec.clear();
                continue;
            }
            if (!inside(top, target)) {
                gathered.problems.push_back(name + ": a link that leaves the folder");
                continue;
            }
            status = fs::status(target, ec);
            if (fs::is_directory(status)) {
                gathered.problems.push_back(name + ": a link to a folder (put the files there)");
                continue;
            }
            content = target;
        }
        if (!fs::is_regular_file(status)) {
            gathered.problems.push_back(name + ": not a plain file");
            continue;
        }
        if (!is_unpacked_as_is(name)) {
            gathered.problems.push_back(name + ": a name the launcher would skip or rename");
            continue;
        }
        // Set-id and sticky bits mean nothing in a game build; only the permission bits travel.
        auto mode = static_cast<std::uint32_t>(status.permissions() & fs::perms::mask) & 0777u;
        gathered.entries.push_back({name, {}, mode, content, false});
    }
    std::sort(gathered.entries.begin(), gathered.entries.end(),
              [](const tools::ZipEntry& a, const tools::ZipEntry& b) { return a.name < b.name; });
    std::sort(gathered.problems.begin(), gathered.problems.end());
    return gathered;
}

// ---- archives --------------------------------------------------------------------------------

// Where a finished archive went.
enum class Placed {
    created,        // a new file: removed again if the manifest can't follow
    already_there,  // the same bytes were published before
};

// Gives the synced temporary archive its final name without ever replacing a file: a file of
// that name with the same bytes is a publish repeated, one with other bytes is refused, since
// launchers and caches may already hold what that name promised. A new name is durable before
// any manifest can name it; when it can't be made so, it goes again.
Placed place_archive(TempFile& temp, const fs::path& final_path, const std::string& sha256) {
    sync_path(temp.path, O_RDONLY);
    if (::link(temp.path.c_str(), final_path.c_str()) != 0) {
        const int error = errno;
        std::error_code ec;
        // A file system without hard links: the check and the rename are two steps there.
        if (error == EEXIST || fs::exists(final_path, ec)) {
            if (file_hash_text(final_path) != sha256)
                refuse(quoted(final_path) +
                       " already holds other bytes; a published version never changes, so "
                       "publish this one under a new version");
            return Placed::already_there;
        }
        fs::rename(temp.path, final_path, ec);
        if (ec) refuse("cannot write " + quoted(final_path) + ": " + ec.message());
        temp.path.clear();
    }
    if (!platform::sync_folder(folder_of(final_path))) {
        const std::string failure =
            "cannot sync " + quoted(folder_of(final_path)) + ": " + system_error_text(errno);
        std::error_code ec;
        fs::remove(final_path, ec);
        refuse(failure);
    }
    return Placed::created;
}

struct Archive {
    fs::path path;
    std::string sha256;
    std::uint64_t size = 0;
    Placed placed = Placed::created;
};

Archive write_archive(const fs::path& final_path,
                      const std::function<void(const fs::path&)>& write) {
    make_folders(final_path.parent_path());
    TempFile temp{temporary_name(final_path)};
    try {
        write(temp.path);
    } catch (const PublishError&) {
        throw;
    } catch (const std::exception& e) {
        std::error_code ec;
        fs::remove(fs::path(temp.path) += ".partial", ec);
        refuse(e.what());
    }
    Archive archive{final_path, file_hash_text(temp.path), 0, Placed::created};
    std::error_code ec;
    archive.size = fs::file_size(temp.path, ec);
    if (archive.sha256.empty() || ec) refuse("cannot read back " + quoted(temp.path));
    archive.placed = place_archive(temp, final_path, archive.sha256);
    return archive;
}

// What takes a new archive back when the manifest that would name it can't be put in place.
std::function<void()> undo_of(const Archive& archive) {
    return [archive] {
        if (archive.placed != Placed::created) return;
        std::error_code ec;
        fs::remove(archive.path, ec);
    };
}

struct ZipClose {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

// Checks that a ready-made release holds the launcher under a name the launcher looks for, and
// that its entries read back whole.
void check_release_zip(const fs::path& archive) {
    int code = 0;
    std::unique_ptr<zip_t, ZipClose> zip(
        zip_open(archive.c_str(), ZIP_CHECKCONS | ZIP_RDONLY, &code));
    if (!zip) refuse(quoted(archive) + " is not a readable ZIP archive");
    if (zip_name_locate(zip.get(), "zumbra-launcher", 0) < 0 &&
        zip_name_locate(zip.get(), "ZumbraLauncher.exe", 0) < 0)
        refuse(quoted(archive) + " holds neither \"zumbra-launcher\" nor \"ZumbraLauncher.exe\"");
    ProgramBytes program = collect_program(archive, "zumbra-launcher", largest_launcher);
    if (program.error) refuse(quoted(archive) + ": " + *program.error);
}

std::string builds_url(const std::string& base_url, const fs::path& archive) {
    return base_url + "/builds/" + path_text(archive.filename());
}

std::string checked_base_url(const std::string& text) {
    std::optional<std::string> base = normalized_base_url(text);
    if (!base) refuse("--base-url wants an http:// or https:// address, got \"" + text + "\"");
    return *base;
}

bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_feed_date(std::string_view date) {
    std::size_t first = date.find('-');
    std::size_t second = first == std::string_view::npos ? first : date.find('-', first + 1);
    if (second == std::string_view::npos) return false;
    return all_digits(date.substr(0, first)) &&
           all_digits(date.substr(first + 1, second - first - 1)) &&
           all_digits(date.substr(second + 1));
}

json entry_json(const NewsEntry& entry) {
    return {{"title", entry.title},
            {"date", entry.date},
            {"v", entry.v},
            {"url", entry.url},
            {"image", entry.image}};
}

fs::path write_feed(const fs::path& site, const std::string& id,
                    const std::vector<NewsEntry>& entries) {
    const fs::path path = site_file(site, catalogue_game(id).news_path);
    json feed = json::array();
    for (const NewsEntry& entry : entries) feed.push_back(entry_json(entry));
    write_file_atomically(path, feed.dump(2) + "\n");
    return path;
}

}  // namespace

bool is_safe_version(std::string_view version) {
    if (version.empty() || version.front() == '.') return false;
    for (char c : version)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_' || c == '+'))
            return false;
    return is_unpacked_as_is(version);
}

bool is_unpacked_as_is(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return false;
    std::optional<fs::path> path = safe_entry_path(name);
    return path && path_text(path->generic_string()) == name;
}

std::optional<std::string> normalized_base_url(std::string_view text) {
    std::string_view rest;
    if (text.starts_with("https://"))
        rest = text.substr(8);
    else if (text.starts_with("http://"))
        rest = text.substr(7);
    else
        return std::nullopt;
    if (rest.empty() || rest.front() == '/') return std::nullopt;
    for (char c : text)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '?' || c == '#' ||
            c == '\\' || c == '"')
            return std::nullopt;
    std::string base(text);
    while (base.back() == '/') base.pop_back();
    return base;
}

Published publish_game(const GameRelease& release) {
    const GameEntry& game = catalogue_game(release.id);
    check_version(release.version);
    const std::string base_url = checked_base_url(release.base_url);
    if (release.exe && !is_unpacked_as_is(*release.exe))
        refuse("--exe \"" + *release.exe + "\" is not a name the launcher can unpack as it is");
    std::error_code ec;
    const fs::path site = fs::weakly_canonical(release.site, ec);
    const fs::path from = fs::weakly_canonical(release.from, ec);
    if (!ec && (site == from || inside(from, site)))
        refuse("the site folder can't be inside the build folder");

    Gathered gathered = gather_build(release.from);
    if (!gathered.problems.empty()) {
        std::string text = "refusing to pack " + quoted(release.from) + ":";
        for (const std::string& problem : gathered.problems) text += "\n  " + problem;
        refuse(text);
    }
    if (gathered.entries.empty()) refuse(quoted(release.from) + " holds no files");

    Published published;
    const std::string exe = release.exe.value_or(std::string(game.exe_name));
    auto program = std::find_if(gathered.entries.begin(), gathered.entries.end(),
                                [&](const tools::ZipEntry& e) { return e.name == exe; });
    if (program == gathered.entries.end())
        published.warnings.push_back("the build holds no \"" + exe +
                                     "\": the launcher won't find the game's program");
    else
        program->mode = 0755;

    published.manifest = site_file(release.site, game.manifest_path);
    SiteLock lock(release.site);
    bool existed = false;
    const json old = read_manifest(published.manifest, release.id, release.signing, &existed);

    const fs::path archive_path =
        release.site / "builds" / (release.id + "-" + release.version + ".zip");
    Archive archive = write_archive(
        archive_path, [&](const fs::path& temp) { tools::write_zip(temp, gathered.entries); });
    published.archive = archive.path;
    published.url = builds_url(base_url, archive.path);
    published.sha256 = archive.sha256;
    published.size = archive.size;

    json manifest = {{"id", release.id},
                     {"game", release.version},
                     {"url", published.url},
                     {"sha256", archive.sha256},
                     {"size", archive.size}};
    if (release.exe) manifest["exe"] = *release.exe;
    if (release.chunks) {
        tools::ChunkedOptions options;
        options.level = release.chunk_level;
        try {
            published.chunked =
                tools::write_chunked_form(release.site / "builds", gathered.entries, options);
        } catch (const tools::NotIndexable& e) {
            published.warnings.push_back(std::string(e.what()) +
                                         "; launchers will download the whole archive");
        } catch (const std::exception& e) {
            undo_of(archive)();
            refuse(e.what());
        }
    }
    if (published.chunked) {
        const tools::ChunkedForm& form = *published.chunked;
        manifest["index"] = base_url + "/builds/indexes/" + path_text(form.index_file.filename());
        manifest["index_sha256"] = form.index_sha256;
        manifest["index_size"] = form.index_size;
        manifest["packs"] = base_url + "/builds/packs";
    }
    for (const char* key : launcher_keys)
        if (old.contains(key)) manifest[key] = old[key];
    // A manifest that can't go in takes back the new archive and the new pieces.
    std::function<void()> undo = [undo_archive = undo_of(archive), &published] {
        undo_archive();
        if (!published.chunked) return;
        for (const fs::path& file : published.chunked->created) {
            std::error_code ec;
            fs::remove(file, ec);
        }
    };
    commit_manifest(published.manifest, manifest, old, release.signing, undo, published.warnings);
    return published;
}

Published publish_launcher(const LauncherRelease& release) {
    check_version(release.version);
    const std::string base_url = checked_base_url(release.base_url);
    std::error_code ec;
    if (!fs::is_regular_file(release.from, ec)) refuse(quoted(release.from) + " is not a file");
    const std::string from_name = path_text(release.from.filename());
    const bool ready_made = ends_with_ignoring_case(from_name, ".zip");
    if (ready_made) check_release_zip(release.from);

    Published published;
    const GameEntry& first = game_catalogue().front();
    published.manifest = site_file(release.site, first.manifest_path);
    SiteLock lock(release.site);
    bool existed = false;
    const json old =
        read_manifest(published.manifest, std::string(first.id), release.signing, &existed);
    if (!existed)
        published.warnings.push_back(
            "no " + std::string(first.id) +
            " manifest yet: it holds only the launcher fields, which the launcher reads once a " +
            std::string(first.id) + " build is published");

    const fs::path archive_path =
        release.site / "builds" / ("zumbra-launcher-" + release.version + ".zip");
    Archive archive = write_archive(archive_path, [&](const fs::path& temp) {
        if (ready_made) {
            fs::copy_file(release.from, temp, fs::copy_options::overwrite_existing);
            return;
        }
        const std::string entry =
            ends_with_ignoring_case(from_name, ".exe") ? "ZumbraLauncher.exe" : "zumbra-launcher";
        tools::write_zip(temp, {{entry, {}, 0755, release.from, false}});
    });
    published.archive = archive.path;
    published.url = builds_url(base_url, archive.path);
    published.sha256 = archive.sha256;
    published.size = archive.size;

    json manifest = old;
    manifest["id"] = std::string(first.id);
    manifest["launcher"] = release.version;
    manifest["launcher_url"] = published.url;
    manifest["launcher_sha256"] = archive.sha256;
    commit_manifest(published.manifest, manifest, old, release.signing, undo_of(archive),
                    published.warnings);
    return published;
}

Signed sign_manifest(const fs::path& site, const std::string& id, const Signing& signing) {
    Signed signed_manifest{site_file(site, catalogue_game(id).manifest_path), {}};
    const fs::path& path = signed_manifest.manifest;
    SiteLock lock(site);
    bool existed = false;
    const json old = read_manifest(path, id, signing, &existed);
    if (!existed) refuse("no manifest at " + quoted(path) + " to sign");
    json manifest = old;
    manifest["id"] = id;  // a manifest made before games were named in it
    commit_manifest(
        path, manifest, old, signing, [] {}, signed_manifest.warnings);
    return signed_manifest;
}

std::vector<NewsEntry> feed_entries(const json& feed) {
    if (!feed.is_array()) refuse("a patch-notes feed is a JSON array of entries");
    std::vector<NewsEntry> entries;
    for (std::size_t i = 0; i < feed.size(); ++i) {
        const json& item = feed[i];
        const std::string where = "entry " + std::to_string(i + 1);
        if (!item.is_object()) refuse(where + " is not an object");
        for (const char* key : news_keys)
            if (!item.contains(key) || !item[key].is_string())
                refuse(where + " has no text \"" + key + "\"");
        NewsEntry entry{item["title"], item["date"], item["v"], item["url"], item["image"]};
        if (!is_feed_date(entry.date))
            refuse(where + " has the date \"" + entry.date + "\"; write it as YEAR-MONTH-DAY");
        entries.push_back(std::move(entry));
    }
    return entries;
}

fs::path add_news(const fs::path& site, const std::string& id, NewsEntry entry,
                  const std::optional<fs::path>& picture) {
    const fs::path path = site_file(site, catalogue_game(id).news_path);
    if (picture) entry.image = "/news/img/picture";  // checked now, named once copied
    std::vector<NewsEntry> entries = feed_entries(json::array({entry_json(entry)}));
    SiteLock lock(site);
    if (std::optional<json> old = read_site_json(path)) {
        try {
            std::vector<NewsEntry> kept = feed_entries(*old);
            entries.insert(entries.end(), kept.begin(), kept.end());
        } catch (const PublishError& e) {
            refuse(quoted(path) + ": " + e.what() + "; fix it or replace it with --from");
        }
    }
    if (picture) entries.front().image = copy_news_image(site, *picture);
    return write_feed(site, id, entries);
}

fs::path replace_news(const fs::path& site, const std::string& id, const json& feed) {
    catalogue_game(id);
    std::vector<NewsEntry> entries = feed_entries(feed);
    SiteLock lock(site);
    return write_feed(site, id, entries);
}

std::string copy_news_image(const fs::path& site, const fs::path& picture) {
    std::error_code ec;
    auto size = fs::file_size(picture, ec);
    if (ec) refuse("cannot read " + quoted(picture));
    if (size > largest_picture) refuse(quoted(picture) + " is larger than the launcher reads");
    const std::string bytes = read_small(picture, largest_picture);
    std::string extension;
    if (bytes.starts_with("\x89PNG\r\n\x1a\n"))
        extension = ".png";
    else if (bytes.starts_with("\xff\xd8\xff"))
        extension = ".jpg";
    else if (bytes.starts_with("BM"))
        extension = ".bmp";
    else
        refuse(quoted(picture) + " is not a PNG, JPEG or BMP picture");
    // Named by content: a changed picture gets a new name, so caches may keep each forever.
    const std::string name = file_hash_text(picture).substr(0, 16) + extension;
    if (name.size() != 16 + extension.size()) refuse("cannot read " + quoted(picture));
    write_file_atomically(site / "news" / "img" / name, bytes);
    return "/news/img/" + name;
}

void write_file_atomically(const fs::path& path, std::string_view bytes) {
    make_folders(folder_of(path));
    if (!platform::write_file_durably(path, bytes, 0644))
        refuse("cannot write " + quoted(path) + ": " + system_error_text(errno));
}

}  // namespace zumbra::publish
