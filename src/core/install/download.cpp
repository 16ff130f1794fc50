#include "core/install/download.h"

#include <charconv>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/net/http.h"
#include "core/platform/platform.h"
#include "core/text/ascii.h"

namespace zumbra {
namespace {

constexpr std::size_t kBufferSize = std::size_t{256} * 1024;

std::uint64_t content_length(const HttpHead& head) {
    auto it = head.headers.find("content-length");
    if (it == head.headers.end()) return 0;
    std::string_view text = it->second;
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() ? value : 0;
}

// A fresh file at the destination. A link planted at that name is replaced, never written
// through, so a download can't land outside the data folder.
std::optional<platform::File> create_destination(const std::filesystem::path& destination) {
    std::filesystem::path folder = destination.parent_path();
    if (folder.empty()) folder = ".";
    return platform::create_file_below(folder, destination.filename(), 0600);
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

}  // namespace

DownloadResult download_file(std::string_view url, const std::filesystem::path& destination,
                             const DownloadProgressFn& progress, std::uint64_t max_bytes,
                             const HttpAgent& agent) {
    const DownloadFailure kSaveFailed{DownloadError::SaveFailed};
    DownloadResult result;
    std::optional<platform::File> file;
    BackgroundDigest digest;
    // Pieces are gathered into one 256 KiB buffer so the disk sees few, large writes. Progress
    // follows the bytes received, not the writes: a slow link or a small build still moves the
    // bar, while the file and the digest catch up at the next flush.
    std::vector<char> buffer;
    buffer.reserve(kBufferSize);
    std::uint64_t received = 0, total = 0;
    bool write_failed = false;
    bool too_large = false;

    auto flush = [&] {
        if (buffer.empty()) return true;
        if (!platform::write_all(
                *file, {reinterpret_cast<const std::uint8_t*>(buffer.data()), buffer.size()}))
            return false;
        digest.hand_over(buffer);
        if (buffer.capacity() < kBufferSize) buffer.reserve(kBufferSize);
        return true;
    };

    HttpSink sink;
    sink.on_head = [&](const HttpHead& head) {
        if (head.status != 200) return false;
        total = content_length(head);
        if (total > max_bytes) {
            too_large = true;
            return false;
        }
        std::error_code ec;
        std::filesystem::create_directories(destination.parent_path(), ec);
        file = create_destination(destination);
        if (!file) {
            write_failed = true;
            return false;
        }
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
    HttpOutcome outcome = http_stream(agent, request, sink);
    if (!outcome.head) {
        result.error = DownloadFailure{DownloadError::NotStarted, outcome.error};
        return result;
    }
    if (outcome.head->status != 200) {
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
        // Whatever arrived stays on disk for the next attempt to delete.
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
