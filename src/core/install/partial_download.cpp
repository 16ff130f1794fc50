/*
 * Lets an interrupted archive download go on in a later attempt by pairing the received bytes with
 * a small JSON record of what they belong to. Before a transfer, the record and the kept length
 * are compared with the wanted build, giving either a resume point or a clean start. Once a body
 * begins, a callback renews or drops the record, and after a failure the error code and a fresh
 * read of the record decide whether the pair stays. The two files are the only state, so each
 * decision reads the disk again.
 */
#include "core/install/partial_download.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "core/install/download.h"
#include "core/json/json.h"
#include "core/locations/locations.h"
#include "core/platform/platform.h"
#include "core/text/ascii.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kLargestRecord = std::size_t{16} * 1024;

}  // namespace

fs::path partial_download_path() {
    return data_dir() / "download.zip.partial";
}

fs::path partial_record_path() {
    return data_dir() / "download.zip.resume";
}

std::optional<PartialDownload> read_partial_record() {
    std::optional<std::string> text =
        platform::read_small_file(partial_record_path(), kLargestRecord);
    if (!text) return std::nullopt;
    std::optional<nlohmann::json> document = parse_json(*text);
    if (!document || !document->is_object()) return std::nullopt;
    PartialDownload record;
    record.game_id = text_field(*document, "game");
    record.url = text_field(*document, "url");
    record.sha256 = text_field(*document, "sha256");
    record.validator = text_field(*document, "validator");
    auto size = document->find("size");
    // A missing, negative or fractional size leaves 0 and the record still counts; it then matches
    // only a build whose own size is unknown.
    if (size != document->end() && size->is_number_unsigned())
        record.size = size->get<std::uint64_t>();
    // The validator goes back to the server: it must pass the rule a server's own header does.
    if (record.game_id.empty() || record.url.empty() || record.sha256.empty() ||
        !usable_validator(record.validator))
        return std::nullopt;
    return record;
}

std::optional<std::uint64_t> partial_download_size() {
    std::optional<platform::File> kept =
        platform::open_file_below(data_dir(), partial_download_path().filename());
    if (!kept) return std::nullopt;
    return platform::file_size(*kept);
}

bool write_partial_record(const PartialDownload& record) {
    nlohmann::json document = {{"game", record.game_id},
                               {"url", record.url},
                               {"sha256", record.sha256},
                               {"size", record.size},
                               {"validator", record.validator}};
    // With the default handler, dump throws on text that is not valid UTF-8; replacing the bad
    // bytes avoids that, and an address altered this way simply no longer matches.
    const std::string text =
        document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return platform::write_file_durably(partial_record_path(), text, 0600);
}

void discard_partial_download() {
    // The record goes first: bytes without a record are never continued.
    platform::remove_tree(partial_record_path());
    platform::remove_tree(partial_download_path());
}

void discard_partial_download_unless(std::string_view game_id, std::string_view url,
                                     std::string_view sha256) {
    std::optional<PartialDownload> record = read_partial_record();
    if (!record) {
        std::error_code ec;
        // Looking at the name itself, not through it, makes a dangling link count as present too.
        if (fs::symlink_status(partial_download_path(), ec).type() != fs::file_type::not_found ||
            fs::symlink_status(partial_record_path(), ec).type() != fs::file_type::not_found)
            discard_partial_download();
        return;
    }
    if (record->game_id != game_id) return;
    // The manifest's digest may come in any letter case, so "AB12" must match a recorded "ab12".
    if (record->url != url || record->sha256 != ascii_lower(sha256)) discard_partial_download();
}

Continuation continue_kept_download(const PartialDownload& wanted, std::uint64_t most) {
    Continuation continuation;
    std::optional<PartialDownload> record = read_partial_record();
    const std::uint64_t held = partial_download_size().value_or(0);
    // With `most` at 100, 40 held bytes resume at 40, while 100 leave nothing to ask for and start
    // over.
    if (wanted.sha256.empty() || !record || held == 0 || held >= most ||
        record->game_id != wanted.game_id || record->url != wanted.url ||
        record->sha256 != wanted.sha256 || record->size != wanted.size)
        discard_partial_download();
    else
        continuation.from = ResumePoint{held, record->validator};
    // The build is captured by value because the callback runs after this function has returned.
    continuation.on_body = [wanted](const std::string& validator, bool continued) {
        if (continued) return;
        PartialDownload record = wanted;
        record.validator = validator;
        // A body from the start replaces the old bytes, so an old record left here would vouch for
        // them with the wrong validator.
        if (wanted.sha256.empty() || validator.empty() || !write_partial_record(record))
            platform::remove_tree(partial_record_path());
    };
    return continuation;
}

void keep_or_discard_after(const DownloadFailure& failure) {
    const bool may_continue = failure.code == DownloadError::Stopped ||
                              failure.code == DownloadError::NotStarted ||
                              failure.code == DownloadError::HttpStatus;
    // The record is read anew because the body callback may have removed it during the transfer.
    if (!may_continue || !read_partial_record()) discard_partial_download();
}

}  // namespace zumbra
