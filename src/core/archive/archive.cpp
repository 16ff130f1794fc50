#include "core/archive/archive.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <exception>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/archive/inflate.h"
#include "core/platform/platform.h"
#include "core/text/ascii.h"
#include "core/text/path_text.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t piece_size = 8192;
constexpr unsigned unix_type_mask = 0170000;
constexpr unsigned unix_regular = 0100000;
// No build holds more entries or a larger central directory than these. An archive that claims
// more is refused before its directory is read, here or by libzip, which keeps every entry's
// record in memory: a hostile archive can't make either take gigabytes.
constexpr std::uint64_t most_entries = std::uint64_t{1} << 20;
constexpr std::uint64_t largest_directory = std::uint64_t{256} << 20;
constexpr std::uint64_t central_record_size = 46;

struct ZipDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipDiscard>;

struct ZipFileClose {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileClose>;

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// ---- The central directory, read directly ------------------------------------------------
// libzip turns a zero byte in a stored name into a space before handing the name out, so the
// name we judged would not be the one stored; names holding a space are therefore checked
// against the central directory read here. libzip also hands out no entry's place in the file,
// which is what shows entries sharing their bytes.

using ReadAt = std::function<bool(std::uint64_t offset, std::size_t size, std::uint8_t* out)>;

std::uint64_t little_endian(const std::uint8_t* p, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}

bool has_signature(const std::uint8_t* p, std::uint8_t a, std::uint8_t b) {
    return p[0] == 'P' && p[1] == 'K' && p[2] == a && p[3] == b;
}

struct CentralDirectory {
    std::uint64_t count = 0;
    std::vector<std::uint8_t> bytes;
};

// The archive's central directory, when the end record places it inside the archive and it
// stays within the bounds above; nothing otherwise.
std::optional<CentralDirectory> read_central_directory(const ReadAt& read,
                                                       std::uint64_t archive_size) {
    constexpr std::size_t end_record = 22;
    if (archive_size < end_record) return std::nullopt;
    const std::size_t tail_size =
        static_cast<std::size_t>(std::min<std::uint64_t>(archive_size, end_record + 0xFFFF));
    const std::uint64_t tail_start = archive_size - tail_size;
    std::vector<std::uint8_t> tail(tail_size);
    if (!read(tail_start, tail_size, tail.data())) return std::nullopt;

    // Prefer the record whose comment runs exactly to the end, as libzip does when checking.
    std::optional<std::size_t> found;
    for (std::size_t pos = tail_size - end_record + 1; pos-- > 0;) {
        if (!has_signature(&tail[pos], 5, 6)) continue;
        if (!found) found = pos;
        if (pos + end_record + little_endian(&tail[pos + 20], 2) == tail_size) {
            found = pos;
            break;
        }
    }
    if (!found) return std::nullopt;
    const std::uint8_t* eocd = &tail[*found];
    std::uint64_t count = little_endian(eocd + 10, 2);
    std::uint64_t cd_size = little_endian(eocd + 12, 4);
    std::uint64_t cd_offset = little_endian(eocd + 16, 4);
    if (count == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF) {
        const std::uint64_t eocd_offset = tail_start + *found;
        std::array<std::uint8_t, 56> record{};
        if (eocd_offset < 20 || !read(eocd_offset - 20, 20, record.data()) ||
            !has_signature(record.data(), 6, 7))
            return std::nullopt;
        const std::uint64_t zip64_offset = little_endian(record.data() + 8, 8);
        if (zip64_offset > archive_size || archive_size - zip64_offset < record.size() ||
            !read(zip64_offset, record.size(), record.data()) ||
            !has_signature(record.data(), 6, 6))
            return std::nullopt;
        count = little_endian(record.data() + 32, 8);
        cd_size = little_endian(record.data() + 40, 8);
        cd_offset = little_endian(record.data() + 48, 8);
    }
    if (cd_offset > archive_size || cd_size > archive_size - cd_offset) return std::nullopt;
    if (count > most_entries || cd_size > largest_directory ||
        cd_size / central_record_size < count)
        return std::nullopt;

    CentralDirectory cd;
    cd.count = count;
    cd.bytes.resize(static_cast<std::size_t>(cd_size));
    if (!read(cd_offset, cd.bytes.size(), cd.bytes.data())) return std::nullopt;
    return cd;
}

// One entry's record in the central directory.
struct CentralRecord {
    const std::uint8_t* header;  // the fixed 46 bytes
    std::string_view name;
    std::span<const std::uint8_t> extra;
};

// Calls `each` for every record in order; false when a record is cut short or misplaced.
bool for_each_record(const CentralDirectory& cd,
                     const std::function<void(std::uint64_t, const CentralRecord&)>& each) {
    constexpr std::size_t header = 46;
    const std::vector<std::uint8_t>& bytes = cd.bytes;
    std::size_t pos = 0;
    for (std::uint64_t index = 0; index < cd.count; ++index) {
        if (bytes.size() - pos < header || !has_signature(&bytes[pos], 1, 2)) return false;
        const std::size_t name_size = little_endian(&bytes[pos + 28], 2);
        const std::size_t extra_size = little_endian(&bytes[pos + 30], 2);
        const std::size_t rest = name_size + extra_size + little_endian(&bytes[pos + 32], 2);
        if (bytes.size() - pos - header < rest) return false;
        const std::uint8_t* name = &bytes[pos + header];
        each(index, CentralRecord{&bytes[pos],
                                  std::string_view(reinterpret_cast<const char*>(name), name_size),
                                  std::span(name + name_size, extra_size)});
        pos += header + rest;
    }
    return true;
}

struct RawNames {
    std::uint64_t count = 0;
    std::unordered_map<std::uint64_t, std::string> with_zero_byte;  // by entry index
};

std::optional<RawNames> read_raw_names(const CentralDirectory& cd) {
    RawNames names;
    names.count = cd.count;
    bool whole = for_each_record(cd, [&](std::uint64_t index, const CentralRecord& record) {
        if (record.name.find('\0') != std::string_view::npos)
            names.with_zero_byte.emplace(index, record.name);
    });
    if (!whole) return std::nullopt;
    return names;
}

// The bytes one entry takes in the file: its local header, name, extra field and data.
struct Span {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t data = 0;  // where the (compressed) data begins
};

// Where an entry's local header starts and how much data follows it, with the zip64 extra
// field standing in for 32-bit values that are all ones.
std::optional<std::pair<std::uint64_t, std::uint64_t>> local_offset_and_size(
    const CentralRecord& record) {
    std::uint64_t compressed = little_endian(record.header + 20, 4);
    std::uint64_t uncompressed = little_endian(record.header + 24, 4);
    std::uint64_t offset = little_endian(record.header + 42, 4);
    constexpr std::uint64_t escape = 0xFFFFFFFF;
    if (compressed != escape && uncompressed != escape && offset != escape)
        return std::pair(offset, compressed);
    std::span<const std::uint8_t> extra = record.extra;
    while (extra.size() >= 4) {
        const std::uint64_t id = little_endian(extra.data(), 2);
        const std::size_t size = little_endian(extra.data() + 2, 2);
        if (extra.size() - 4 < size) return std::nullopt;
        std::span<const std::uint8_t> field = extra.subspan(4, size);
        extra = extra.subspan(4 + size);
        if (id != 0x0001) continue;
        auto take = [&](std::uint64_t& value) {
            if (value != escape) return true;
            if (field.size() < 8) return false;
            value = little_endian(field.data(), 8);
            field = field.subspan(8);
            return true;
        };
        if (!take(uncompressed) || !take(compressed) || !take(offset)) return std::nullopt;
        return std::pair(offset, compressed);
    }
    return std::nullopt;
}

// The span of every entry, or nothing when one can't be told (then the archive is not trusted).
std::optional<std::vector<Span>> entry_spans(const CentralDirectory& cd, const ReadAt& read,
                                             std::uint64_t archive_size) {
    constexpr std::size_t local_header = 30;
    std::vector<Span> spans;
    bool known = true;
    bool whole = for_each_record(cd, [&](std::uint64_t, const CentralRecord& record) {
        if (!known) return;
        auto place = local_offset_and_size(record);
        std::array<std::uint8_t, local_header> header{};
        if (!place || place->first > archive_size || archive_size - place->first < local_header ||
            !read(place->first, header.size(), header.data()) ||
            !has_signature(header.data(), 3, 4)) {
            known = false;
            return;
        }
        const std::uint64_t before_data =
            local_header + little_endian(&header[26], 2) + little_endian(&header[28], 2);
        const std::uint64_t room = archive_size - place->first;
        if (before_data > room || place->second > room - before_data) {
            known = false;
            return;
        }
        spans.push_back(
            {place->first, place->first + before_data + place->second, place->first + before_data});
    });
    if (!whole || !known) return std::nullopt;
    return spans;
}

// True when no two entries share a byte of the file. Entries that overlap let a small archive
// unpack the same compressed bytes many times over: the classic non-recursive zip bomb.
bool entries_apart(std::vector<Span> spans) {
    std::sort(spans.begin(), spans.end(),
              [](const Span& a, const Span& b) { return a.start < b.start; });
    for (std::size_t i = 1; i < spans.size(); ++i)
        if (spans[i].start < spans[i - 1].end) return false;
    return true;
}

// ---- Unpacking -------------------------------------------------------------------------------

// A way to read the archive, opened once per thread that unpacks.
using OpenRead = std::function<ReadAt()>;

struct Source {
    ReadAt read;
    OpenRead open_read;
    std::uint64_t size = 0;
    std::optional<CentralDirectory> directory;
    std::vector<Span> spans;  // by entry index
    bool raw_names_read = false;
    std::optional<RawNames> raw_names;
};

// The name as stored, zero bytes included, as far as the central directory confirms it.
std::string stored_name(Source& source, std::uint64_t count, std::uint64_t index,
                        std::string_view libzip_name) {
    if (libzip_name.find(' ') == std::string_view::npos) return std::string(libzip_name);
    if (!source.raw_names_read) {
        source.raw_names_read = true;
        if (source.directory) source.raw_names = read_raw_names(*source.directory);
    }
    if (!source.raw_names || source.raw_names->count != count) return std::string(libzip_name);
    auto it = source.raw_names->with_zero_byte.find(index);
    if (it == source.raw_names->with_zero_byte.end()) return std::string(libzip_name);
    std::string spaced = it->second;
    for (char& c : spaced)
        if (c == '\0') c = ' ';
    return spaced == libzip_name ? it->second : std::string(libzip_name);
}

// A read that failed only because a signal arrived may simply be repeated.
bool interrupted(zip_file_t* file) {
    return zip_error_code_system(zip_file_get_error(file)) == EINTR;
}

// What one entry asks for, decided before any data is read.
struct Action {
    std::uint64_t index = 0;
    fs::path relative;
    bool folder = false;
    // For files:
    unsigned mode = 0644;
    bool stored = false;  // else Deflate
    std::uint64_t size = 0;
    std::optional<std::uint32_t> crc;
    std::uint64_t data = 0;  // where its data starts in the archive
    std::uint64_t compressed = 0;
    bool written = true;  // false for a file a later entry overwrites: its data is only checked
};

// Each thread's buffers and decoder; large pieces keep the calls few.
struct Workspace {
    static constexpr std::size_t piece = std::size_t{1} << 20;
    std::vector<std::uint8_t> in = std::vector<std::uint8_t>(piece);
    std::vector<std::uint8_t> out = std::vector<std::uint8_t>(piece);
    ReadAt read;
};

// Decodes one file entry, checking its size and CRC, and writes it below `into` unless it is
// only checked. A size or CRC lie is found only at the end, once the data is written.
std::optional<UnpackError> copy_entry(const Action& entry, Workspace& work, const fs::path& into) {
    std::optional<platform::File> out;
    if (entry.written) {
        out = platform::create_file_below(into, entry.relative, entry.mode);
        if (!out) return UnpackError::WriteFailed;
    }
    std::uint64_t total = 0;
    std::uint32_t crc = 0;
    auto emit = [&](std::span<const std::uint8_t> piece) {
        if (piece.size() > entry.size - total) return false;
        total += piece.size();
        crc = crc32_update(crc, piece);
        return !out || platform::write_all(*out, piece);
    };
    std::uint64_t offset = entry.data;
    std::uint64_t left = entry.compressed;
    std::span<const std::uint8_t> in;
    auto refill = [&] {
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(left, work.in.size()));
        if (!work.read(offset, size, work.in.data())) return false;
        offset += size;
        left -= size;
        in = std::span(work.in.data(), size);
        return true;
    };

    if (entry.stored) {
        while (left > 0)
            if (!refill() || !emit(in)) return UnpackError::WriteFailed;
    } else {
        Inflater inflater = new_inflater();
        if (!inflater) return UnpackError::WriteFailed;
        for (;;) {
            if (in.empty() && left > 0 && !refill()) return UnpackError::WriteFailed;
            const std::size_t offered = in.size();
            std::size_t produced = 0;
            const InflateStep step = inflate_some(*inflater, in, work.out, produced);
            if (produced > 0 && !emit(std::span(work.out.data(), produced)))
                return UnpackError::WriteFailed;
            if (step == InflateStep::Damaged) return UnpackError::WriteFailed;
            if (step == InflateStep::End) break;
            // Nothing moved: the stream is cut short.
            if (produced == 0 && in.size() == offered) return UnpackError::WriteFailed;
        }
    }
    if (total != entry.size || (entry.crc && crc != *entry.crc)) return UnpackError::WriteFailed;
    if (!out) return std::nullopt;
    // The install syncs the whole build before its swap; writing each file out as it is done
    // lets the disk work while the next one is unpacked.
    platform::start_writeback(*out);
    if (!platform::close_file(*out)) return UnpackError::WriteFailed;
    return std::nullopt;
}

// Decides what the entry asks for, adding it to `plan` unless it is skipped. Every entry is
// opened, the skipped ones too, so an archive fails the same way whatever its names.
std::optional<UnpackError> plan_entry(zip_t* archive, Source& source, std::uint64_t count,
                                      std::uint64_t index, std::vector<Action>& plan) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    constexpr zip_uint64_t needed =
        ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
    if (zip_stat_index(archive, index, 0, &stat) != 0 || (stat.valid & needed) != needed)
        return UnpackError::EntryDamaged;
    // libzip can read more methods than these, but builds are only ever made with them, and
    // every extra decoder is more code an archive from outside can reach.
    if ((stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE) ||
        stat.encryption_method != ZIP_EM_NONE)
        return UnpackError::EntryDamaged;
    if (!ZipFilePtr(zip_fopen_index(archive, index, 0))) return UnpackError::EntryDamaged;

    const char* libzip_name = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    if (!libzip_name) return std::nullopt;
    const std::string name = stored_name(source, count, index, libzip_name);
    std::optional<fs::path> relative = safe_entry_path(name);
    if (!relative) return std::nullopt;

    Action action;
    action.index = index;
    action.relative = std::move(*relative);
    if (!name.empty() && is_separator(name.back())) {
        action.folder = true;
        plan.push_back(std::move(action));
        return std::nullopt;
    }

    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) opsys = 0;
    if (opsys == ZIP_OPSYS_UNIX && (attributes >> 16) != 0) {
        const unsigned unix_mode = attributes >> 16;
        const unsigned type = unix_mode & unix_type_mask;
        // Links and devices are never made: a link could lead a later entry outside `into`.
        if (type != 0 && type != unix_regular) return std::nullopt;
        action.mode = unix_mode & 0755;
    }
    // The entry's data as the central directory places it, which libzip's checks agreed with.
    if (index >= source.spans.size()) return UnpackError::EntryDamaged;
    const Span& span = source.spans[index];
    action.stored = stat.comp_method == ZIP_CM_STORE;
    action.size = stat.size;
    if (stat.valid & ZIP_STAT_CRC) action.crc = stat.crc;
    action.data = span.data;
    action.compressed = span.end - span.data;
    plan.push_back(std::move(action));
    return std::nullopt;
}

// ---- Unpacking on several threads -----------------------------------------------------------

// Below this much data one thread is about as quick, and an error leaves exactly the files
// before the failing entry.
constexpr std::uint64_t parallel_from = 16u << 20;

// Whether the files can be written side by side with the same result as one after the other,
// and each entry's path as the key of the file it writes. Windows takes names that differ only
// in letter case as the same file, so such names keep the archive order, as do names it might
// match otherwise (other scripts' letter cases, short "NAME~1" forms) and files standing where
// another entry needs a folder.
bool independent(const std::vector<Action>& plan, std::vector<std::string>& keys) {
    std::unordered_map<std::string, std::string> files;  // lower case → as written
    std::vector<std::string> lower;
    for (const Action& action : plan) {
        std::string text = path_text(action.relative);
        std::replace(text.begin(), text.end(), '\\', '/');
        for (char c : text)
            if (static_cast<unsigned char>(c) >= 0x80 || c == '~') return false;
        lower.push_back(ascii_lower(text));
        if (!action.folder) {
            auto [it, added] = files.emplace(lower.back(), text);
            if (!added && it->second != text) return false;
        }
        keys.push_back(std::move(text));
    }
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const std::string& key = lower[i];
        if (plan[i].folder && files.count(key)) return false;
        for (std::size_t slash = key.find('/'); slash != std::string::npos;
             slash = key.find('/', slash + 1))
            if (files.count(key.substr(0, slash))) return false;
    }
    return true;
}

std::optional<UnpackError> run_in_order(const std::vector<Action>& plan, const Source& source,
                                        const fs::path& into) {
    Workspace work;
    work.read = source.open_read();
    for (const Action& action : plan) {
        if (action.folder) {
            platform::create_folders_below(into, action.relative);
        } else if (auto error = copy_entry(action, work, into)) {
            return error;
        }
    }
    return std::nullopt;
}

// Folders first, then every file on its own thread's turn, each path written once by the entry
// that wins it. The first error in archive order is returned; entries after it may be written.
std::optional<UnpackError> run_side_by_side(std::vector<Action> plan,
                                            const std::vector<std::string>& keys,
                                            const Source& source, const fs::path& into,
                                            unsigned threads) {
    std::unordered_map<std::string, std::size_t> winner;
    for (std::size_t i = 0; i < plan.size(); ++i)
        if (!plan[i].folder) winner[keys[i]] = i;
    std::vector<const Action*> files;
    std::unordered_map<std::string, bool> parents;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        Action& action = plan[i];
        if (action.folder) {
            platform::create_folders_below(into, action.relative);
            continue;
        }
        action.written = winner[keys[i]] == i;
        // Made here once, so no two threads make the same folder at the same time.
        const fs::path parent = action.relative.parent_path();
        if (action.written && !parent.empty() && !parents[path_text(parent)]) {
            parents[path_text(parent)] = true;
            platform::create_folders_below(into, parent);
        }
        files.push_back(&action);
    }

    std::atomic<std::size_t> next = 0;
    std::atomic<bool> failed = false;
    std::mutex lock;
    std::optional<std::pair<std::uint64_t, UnpackError>> first_error;
    std::exception_ptr thrown;  // the first exception of any thread, raised again once all end
    auto work_through = [&] {
        try {
            Workspace work;
            work.read = source.open_read();
            for (;;) {
                // Entries are taken in archive order, so every entry before a failing one is done.
                if (failed) return;
                const std::size_t mine = next++;
                if (mine >= files.size()) return;
                const Action& action = *files[mine];
                if (auto error = copy_entry(action, work, into)) {
                    std::lock_guard guard(lock);
                    if (!first_error || action.index < first_error->first)
                        first_error = std::pair(action.index, *error);
                    failed = true;
                }
            }
        } catch (...) {
            // A helper thread that let it escape would end the program.
            std::lock_guard guard(lock);
            if (!thrown) thrown = std::current_exception();
            failed = true;
        }
    };
    std::vector<std::thread> helpers;
    for (unsigned i = 1; i < threads; ++i) {
        // Without another thread the work is simply done on fewer.
        try {
            helpers.emplace_back(work_through);
        } catch (const std::system_error&) {
            break;
        }
    }
    work_through();
    for (std::thread& helper : helpers) helper.join();
    if (thrown) std::rethrow_exception(thrown);
    if (first_error) return first_error->second;
    return std::nullopt;
}

// Everything that can be told before the first byte is written: the entries don't share bytes
// and their declared sizes together fit the limit and the free space of `into`.
bool fits_before_unpacking(zip_t* archive, Source& source, std::uint64_t count,
                           const fs::path& into, std::uint64_t most_unpacked) {
    if (!source.directory || source.directory->count != count) return false;
    std::optional<std::vector<Span>> spans =
        entry_spans(*source.directory, source.read, source.size);
    if (!spans || !entries_apart(*spans)) return false;
    source.spans = std::move(*spans);

    std::uint64_t limit = most_unpacked;
    if (std::optional<std::uint64_t> available = platform::free_space(into))
        limit = std::min(limit, *available);
    std::uint64_t declared = 0;
    for (std::uint64_t index = 0; index < count; ++index) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        // An entry without a size fails when it is opened; copying checks every size anyway.
        if (zip_stat_index(archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
            continue;
        if (stat.size > limit - declared) return false;
        declared += stat.size;
    }
    return true;
}

std::optional<UnpackError> unpack_all(zip_t* archive, Source& source, const fs::path& into,
                                      std::uint64_t most_unpacked) {
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0) return UnpackError::OpenFailed;
    const auto total = static_cast<std::uint64_t>(count);
    if (!fits_before_unpacking(archive, source, total, into, most_unpacked))
        return UnpackError::OpenFailed;
    // Every entry is judged first; an entry that can't be opened ends the plan, and what comes
    // before it is still unpacked, as it would be one entry after the other.
    std::vector<Action> plan;
    std::optional<UnpackError> plan_error;
    for (std::uint64_t index = 0; index < total && !plan_error; ++index)
        plan_error = plan_entry(archive, source, total, index, plan);

    std::uint64_t data = 0;
    for (const Action& action : plan) data += action.size;
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    std::vector<std::string> keys;
    std::optional<UnpackError> error;
    if (threads > 1 && data >= parallel_from && independent(plan, keys))
        error = run_side_by_side(std::move(plan), keys, source, into, threads);
    else
        error = run_in_order(plan, source, into);
    return error ? error : plan_error;
}

// Reads the archive file through a stream of its own.
ReadAt file_reader(const fs::path& archive) {
    auto file = std::make_shared<std::ifstream>(archive, std::ios::binary);
    return [file](std::uint64_t offset, std::size_t size, std::uint8_t* out) {
        file->clear();
        file->seekg(static_cast<std::streamoff>(offset));
        file->read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(size));
        return file->good() && static_cast<std::size_t>(file->gcount()) == size;
    };
}

// The archive's directory stays within the bounds, checked before libzip reads it.
bool directory_in_bounds(const fs::path& archive) {
    std::error_code ec;
    const std::uint64_t size = fs::file_size(archive, ec);
    return !ec && read_central_directory(file_reader(archive), size).has_value();
}

std::string entry_error(zip_uint64_t index, zip_error_t* error) {
    return "entry " + std::to_string(index) + ": " + zip_error_strerror(error);
}

bool ends_with_exe(std::string_view name) {
    if (name.size() < 4) return false;
    std::string tail;
    for (char c : name.substr(name.size() - 4)) tail += ascii_upper(c);
    return tail == ".EXE";
}

std::string_view file_name_part(std::string_view name) {
    std::size_t slash = name.find_last_of("/\\");
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// Appends one entry's data; an error text when it can't be read whole.
std::optional<std::string> append_entry(zip_t* archive, zip_uint64_t index, std::uint64_t limit,
                                        std::vector<std::uint8_t>& out) {
    ZipFilePtr entry(zip_fopen_index(archive, index, 0));
    if (!entry) return entry_error(index, zip_get_error(archive));
    std::array<std::uint8_t, piece_size> piece;
    int interruptions = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(entry.get(), piece.data(), piece.size());
        if (n < 0 && interrupted(entry.get()) && ++interruptions < 100) continue;
        if (n < 0) return entry_error(index, zip_file_get_error(entry.get()));
        if (n == 0) return std::nullopt;
        if (static_cast<std::uint64_t>(n) > limit - std::min<std::uint64_t>(limit, out.size()))
            return "the program is larger than " + std::to_string(limit) + " bytes";
        out.insert(out.end(), piece.begin(), piece.begin() + n);
    }
}

ProgramBytes collect_program_entries(const fs::path& archive, std::string_view own_file_name,
                                     std::uint64_t limit) {
    ProgramBytes result;
    int code = 0;
    ZipPtr zip(zip_open(path_text(archive).c_str(), ZIP_CHECKCONS | ZIP_RDONLY, &code));
    if (!zip) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        result.error = zip_error_strerror(&error);
        zip_error_fini(&error);
        return result;
    }
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    if (count < 0) {
        result.error = zip_error_strerror(zip_get_error(zip.get()));
        return result;
    }
    std::vector<zip_uint64_t> programs, same_name;
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        const char* name = zip_get_name(zip.get(), index, ZIP_FL_ENC_RAW);
        if (!name) {
            result.error = entry_error(index, zip_get_error(zip.get()));
            return result;
        }
        if (ends_with_exe(name)) programs.push_back(index);
        if (!own_file_name.empty() && file_name_part(name) == own_file_name)
            same_name.push_back(index);
    }
    for (zip_uint64_t index : programs.empty() ? same_name : programs) {
        if (auto error = append_entry(zip.get(), index, limit, result.bytes)) {
            result.error = std::move(error);
            result.bytes.clear();
            return result;
        }
    }
    return result;
}

}  // namespace

ProgramBytes collect_program(const fs::path& archive, std::string_view own_file_name,
                             std::uint64_t limit) {
    ProgramBytes result;
    try {
        if (!directory_in_bounds(archive)) {
            result.error = "the archive's central directory is missing, misplaced or too large";
            return result;
        }
        return collect_program_entries(archive, own_file_name, limit);
    } catch (const std::exception& e) {
        result.error = e.what();  // out of memory, say: the release is refused, nothing ends
        result.bytes.clear();
        return result;
    }
}

std::optional<UnpackError> unpack_archive(const fs::path& archive, const fs::path& into,
                                          std::uint64_t most_unpacked) {
    try {
        std::error_code ec;
        Source source;
        source.size = fs::file_size(archive, ec);
        if (ec) return UnpackError::OpenFailed;
        // Each thread reads through a stream of its own.
        source.open_read = [archive] { return file_reader(archive); };
        source.read = source.open_read();
        source.directory = read_central_directory(source.read, source.size);
        if (!source.directory) return UnpackError::OpenFailed;
        int error = 0;
        ZipPtr zip(zip_open(path_text(archive).c_str(), ZIP_CHECKCONS | ZIP_RDONLY, &error));
        if (!zip) return UnpackError::OpenFailed;
        return unpack_all(zip.get(), source, into, most_unpacked);
    } catch (const std::exception&) {
        // Out of memory, say: the archive can't be unpacked here, and nothing ends the program.
        return UnpackError::OpenFailed;
    }
}

std::optional<UnpackError> unpack_archive_bytes(std::span<const std::uint8_t> bytes,
                                                const fs::path& into, std::uint64_t most_unpacked) {
    // libzip takes an empty buffer for an empty archive, unlike an empty file.
    if (bytes.empty()) return UnpackError::OpenFailed;
    try {
        Source source;
        source.size = bytes.size();
        source.read = [bytes](std::uint64_t offset, std::size_t size, std::uint8_t* out) {
            if (offset > bytes.size() || size > bytes.size() - offset) return false;
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), size, out);
            return true;
        };
        source.open_read = [read = source.read] { return read; };
        source.directory = read_central_directory(source.read, source.size);
        if (!source.directory) return UnpackError::OpenFailed;
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* buffer = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
        zip_error_fini(&error);
        if (!buffer) return UnpackError::OpenFailed;
        zip_error_init(&error);
        ZipPtr zip(zip_open_from_source(buffer, ZIP_CHECKCONS | ZIP_RDONLY, &error));
        zip_error_fini(&error);
        if (!zip) {
            zip_source_free(buffer);
            return UnpackError::OpenFailed;
        }
        return unpack_all(zip.get(), source, into, most_unpacked);
    } catch (const std::exception&) {
        return UnpackError::OpenFailed;
    }
}

}  // namespace zumbra
