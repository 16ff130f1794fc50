#include "core/install/download.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

#include "core/net/http.h"
#include "core/platform/platform.h"
#include "core/text/ascii.h"

namespace zumbra {
namespace {

constexpr std::size_t kBufferSize = std::size_t{256} * 1024;

std::optional<std::uint64_t> whole_number(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::uint64_t content_length(const HttpHead& head) {
    auto it = head.headers.find("content-length");
    if (it == head.headers.end()) return 0;
    std::string_view text = it->second;
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    return whole_number(text).value_or(0);
}

std::filesystem::path folder_of(const std::filesystem::path& destination) {
    std::filesystem::path folder = destination.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

// A fresh file at the destination. Whatever stands at that name goes first: a link is replaced,
// never written through, so a download can't land outside the data folder, and a folder there
// can't block every download after it.
std::optional<platform::File> create_destination(const std::filesystem::path& destination) {
    platform::remove_tree(destination);
    return platform::create_file_below(folder_of(destination), destination.filename(), 0600);
}

// The digest of the download, taken on a thread of its own so the receiving thread only copies
// and writes: each full buffer is handed over while the next one fills. Without a thread the
// digest is taken in place.
class BackgroundDigest {
  public:
    BackgroundDigest() {
        try {
            worker_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
        }
    }
    BackgroundDigest(const BackgroundDigest&) = delete;
    BackgroundDigest& operator=(const BackgroundDigest&) = delete;
    ~BackgroundDigest() { stop(); }

    // Takes the buffer's bytes, leaving it empty (with room) for the next ones.
    void hand_over(std::vector<char>& buffer) {
        if (!worker_.joinable()) {
            digest_.update(std::string_view(buffer.data(), buffer.size()));
            buffer.clear();
            return;
        }
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !busy_; });
        std::swap(buffer, pending_);
        busy_ = true;
        changed_.notify_all();
        buffer.clear();
    }

    // Forgets every byte taken so far: the digest starts again from nothing.
    void restart() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !busy_; });
        digest_ = platform::Sha256();
    }

    std::optional<platform::Sha256Digest> finish() {
        stop();
        return digest_.finish();
    }

  private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return busy_ || stopping_; });
            if (!busy_) return;
            lock.unlock();
            digest_.update(std::string_view(pending_.data(), pending_.size()));
            lock.lock();
            busy_ = false;
            changed_.notify_all();
        }
    }

    // Waits for the buffer in hand to be taken in, then ends the thread.
    void stop() {
        if (!worker_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        worker_.join();
    }

    platform::Sha256 digest_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<char> pending_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread worker_;  // last: it starts once everything it uses is made
};

enum class Held : std::uint8_t { Ready, Unusable, Stopped };

// Opens the bytes a resume continues and feeds them to the digest, all before the request goes
// out: a server drops a connection that sits idle while gigabytes are read back. Only a regular
// file with no other link, holding exactly `offset` bytes, is continued; anything else at the
// name is never written through, and the download starts from zero instead.
Held open_held_bytes(const std::filesystem::path& destination, std::uint64_t offset,
                     const std::stop_token& stop, BackgroundDigest& digest,
                     std::optional<platform::File>& held) {
    held = platform::open_file_below(folder_of(destination), destination.filename());
    if (!held || platform::file_size(*held) != offset) return Held::Unusable;
    std::vector<char> block;
    std::uint64_t read = 0;
    while (read < offset) {
        // A stop keeps the bytes for later, as a transfer broken off does.
        if (stop.stop_requested()) return Held::Stopped;
        block.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kBufferSize, offset - read)));
        std::optional<std::size_t> n = platform::read_some(
            *held, {reinterpret_cast<std::uint8_t*>(block.data()), block.size()});
        if (!n || *n == 0) return Held::Unusable;
        block.resize(*n);
        read += *n;
        digest.hand_over(block);
    }
    return Held::Ready;
}

}  // namespace

bool usable_validator(std::string_view text) {
    if (text.empty() || text.size() > 512) return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

std::string resume_validator(const HttpHead& head) {
    // A weak ETag says the content is equivalent, not the same bytes: never good for a range.
    if (auto etag = head.headers.find("etag"); etag != head.headers.end()) {
        const std::string& value = etag->second;
        if (!value.starts_with("W/") && usable_validator(value)) return value;
    }
    if (auto date = head.headers.find("last-modified"); date != head.headers.end())
        if (usable_validator(date->second)) return date->second;
    return {};
}

std::optional<ContentRange> content_range(const HttpHead& head) {
    auto it = head.headers.find("content-range");
    if (it == head.headers.end()) return std::nullopt;
    std::string_view text = it->second;
    if (!text.starts_with("bytes ")) return std::nullopt;
    text.remove_prefix(6);
    auto dash = text.find('-');
    auto slash = text.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return std::nullopt;
    auto first = whole_number(text.substr(0, dash));
    auto last = whole_number(text.substr(dash + 1, slash - dash - 1));
    std::optional<std::uint64_t> size = text.substr(slash + 1) == "*"
                                            ? std::optional<std::uint64_t>(0)
                                            : whole_number(text.substr(slash + 1));
    if (!first || !last || !size || *first > *last) return std::nullopt;
    return ContentRange{*first, *last, *size};
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> tail_range(const HttpHead& head) {
    std::optional<ContentRange> range = content_range(head);
    if (!range || range->size == 0 || range->last != range->size - 1) return std::nullopt;
    return std::pair(range->first, range->size);
}

DownloadResult download_file(std::string_view url, const std::filesystem::path& destination,
                             const DownloadProgressFn& progress, std::uint64_t max_bytes,
                             const HttpAgent& agent) {
    return download_file(url, destination, progress, max_bytes, agent, Continuation{});
}

DownloadResult download_file(std::string_view url, const std::filesystem::path& destination,
                             const DownloadProgressFn& progress, std::uint64_t max_bytes,
                             const HttpAgent& agent, const Continuation& continuation) {
    const DownloadFailure kSaveFailed{DownloadError::SaveFailed};
    std::optional<ResumePoint> from = continuation.from;
    DownloadResult result;
    std::optional<platform::File> file;
    BackgroundDigest digest;
    // A validator goes back into a header only under the rule a server's own must pass, so a
    // line break in a record can't add a header of its own.
    if (from && (from->offset == 0 || !usable_validator(from->validator))) from.reset();
    std::optional<platform::File> held;
    if (from) {
        switch (open_held_bytes(destination, from->offset, agent.stop, digest, held)) {
            case Held::Ready:
                break;
            case Held::Unusable:
                held.reset();
                from.reset();
                digest.restart();
                break;
            case Held::Stopped:
                result.error = DownloadFailure{DownloadError::Stopped};
                return result;
        }
    }
    // Pieces are gathered into one 256 KiB buffer so the disk sees few, large writes. Progress
    // follows the bytes received, not the writes: a slow link or a small build still moves the
    // bar, while the file and the digest catch up at the next flush.
    std::vector<char> buffer;
    buffer.reserve(kBufferSize);
    std::uint64_t received = 0, total = 0;
    bool write_failed = false;
    bool too_large = false;
    bool refused = false;

    auto flush = [&] {
        if (buffer.empty()) return true;
        if (!platform::write_all(
                *file, {reinterpret_cast<const std::uint8_t*>(buffer.data()), buffer.size()}))
            return false;
        digest.hand_over(buffer);
        if (buffer.capacity() < kBufferSize) buffer.reserve(kBufferSize);
        return true;
    };

    // The rest of the bytes held: the file must be the same one and the range exactly theirs.
    auto continue_held = [&](const HttpHead& head) {
        auto range = tail_range(head);
        if (!range || range->first != from->offset || range->second > max_bytes) {
            refused = true;
            return false;
        }
        total = range->second;
        file = std::move(held);
        received = from->offset;
        result.continued = true;
        return true;
    };

    HttpSink sink;
    sink.on_head = [&](const HttpHead& head) {
        if (from && head.status == 206) {
            if (!continue_held(head)) return false;
        } else if (head.status != 200) {
            refused = from && head.status == 416;
            return false;
        } else {
            total = content_length(head);
            if (total > max_bytes) {
                too_large = true;
                return false;
            }
            if (held) {  // the whole file after all: the bytes held count for nothing
                held.reset();
                digest.restart();
            }
            std::error_code ec;
            std::filesystem::create_directories(destination.parent_path(), ec);
            file = create_destination(destination);
            if (!file) {
                write_failed = true;
                return false;
            }
        }
        if (continuation.on_body) continuation.on_body(resume_validator(head), result.continued);
        if (result.continued && progress) progress(received, total);
        return true;
    };
    // Chunks arrive at most 256 KiB at a time; they are copied into one buffer of that size.
    sink.on_data = [&](std::string_view chunk) {
        // The byte that passes the limit is never written.
        if (chunk.size() > max_bytes - received) {
            too_large = true;
            return false;
        }
        received += chunk.size();
        while (!chunk.empty()) {
            std::size_t take = std::min(chunk.size(), kBufferSize - buffer.size());
            buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + static_cast<long>(take));
            chunk.remove_prefix(take);
            if (buffer.size() == kBufferSize && !flush()) {
                write_failed = true;
                return false;
            }
        }
        if (progress) progress(received, total);
        return true;
    };

    HttpRequest request;
    request.url = std::string(url);
    if (from) {
        request.headers.emplace_back("Range", "bytes=" + std::to_string(from->offset) + "-");
        request.headers.emplace_back("If-Range", from->validator);
    }
    HttpOutcome outcome = http_stream(agent, request, sink);
    if (!outcome.head) {
        result.error = DownloadFailure{DownloadError::NotStarted, outcome.error};
        return result;
    }
    if (refused) {
        result.error = DownloadFailure{DownloadError::ResumeRefused};
        return result;
    }
    if (outcome.head->status != 200 && !result.continued) {
        result.error = DownloadFailure{DownloadError::HttpStatus, {}, outcome.head->status};
        return result;
    }
    if (write_failed) {
        result.error = kSaveFailed;
        return result;
    }
    if (too_large) {
        // More than the build can be is not the build: what came is thrown away.
        file.reset();
        std::error_code ec;
        std::filesystem::remove(destination, ec);
        result.error = DownloadFailure{DownloadError::TooLarge};
        return result;
    }
    if (!file) {  // a 200 without a body never opened the file
        file = create_destination(destination);
        if (!file) {
            result.error = kSaveFailed;
            return result;
        }
    }
    if (!outcome.complete) {
        // Whatever arrived stays on disk, for the next attempt to continue or delete.
        flush();
        result.error = DownloadFailure{DownloadError::Stopped};
        return result;
    }
    if (!flush() || !platform::close_file(*file)) {
        result.error = kSaveFailed;
        return result;
    }
    std::optional<platform::Sha256Digest> sha256 = digest.finish();
    if (!sha256) {
        result.error = kSaveFailed;
        return result;
    }
    result.sha256 = hex_lower(*sha256);
    return result;
}

}  // namespace zumbra
