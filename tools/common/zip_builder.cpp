/*
 * Builds a ZIP archive with libzip under a ".partial" name beside the target and renames it into
 * place once it is complete. Entries are first only registered with their source, compression,
 * mode and time; zip_close then reads the content and writes the archive. A libzip error discards
 * the archive and throws, leaving the file at the target path as it was.
 */
#include "common/zip_builder.h"

#include <sys/stat.h>
#include <zip.h>

#include <ctime>
#include <stdexcept>

#include "core/text/path_text.h"

namespace zumbra::tools {
namespace {

// Same bytes for the same content, so a build's digest only changes when its content does.
constexpr std::time_t fixed_mtime = 1700000000;

[[noreturn]] void fail(const std::filesystem::path& path, const std::string& what) {
    throw std::runtime_error("cannot write " + path_text(path) + ": " + what);
}

}  // namespace

void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
    std::filesystem::path partial = path;
    partial += ".partial";
    std::error_code ec;
    // Clears what an interrupted run may have left; ec absorbs the error.
    std::filesystem::remove(partial, ec);
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());

    int error = 0;
    zip_t* archive = zip_open(partial.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) {
        zip_error_t detail;
        zip_error_init_with_code(&detail, error);
        std::string text = zip_error_strerror(&detail);
        zip_error_fini(&detail);
        fail(partial, text);
    }
    for (const ZipEntry& entry : entries) {
        // The source only borrows the bytes; entries outlive zip_close, which reads them.
        zip_source_t* source =
            entry.file.empty()
                ? zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0)
                : zip_source_file(archive, entry.file.c_str(), 0, -1);
        // A repeated name replaces the earlier entry, so the last one wins.
        zip_int64_t index = source ? zip_file_add(archive, entry.name.c_str(), source,
                                                  ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE)
                                   : -1;
        if (index < 0) {
            // The archive owns a source only after a successful add; until then it must be freed
            // here.
            if (source) zip_source_free(source);
            // The message belongs to the archive, so it is copied before zip_discard frees it.
            std::string text = zip_strerror(archive);
            zip_discard(archive);
            fail(partial, text);
        }
        auto i = static_cast<zip_uint64_t>(index);
        // ZIP keeps the Unix mode in the upper 16 bits of the external attributes: 0644 becomes
        // 0100644 with the regular-file bit, 0x81A4, and is stored as 0x81A40000.
        std::uint32_t attributes = (static_cast<std::uint32_t>(S_IFREG) | (entry.mode & 07777))
                                   << 16;
        if (zip_set_file_compression(archive, i, entry.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                     entry.stored ? 0 : 9) != 0 ||
            zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX, attributes) != 0 ||
            zip_file_set_mtime(archive, i, fixed_mtime, 0) != 0) {
            std::string text = zip_strerror(archive);
            zip_discard(archive);
            fail(partial, text);
        }
    }
    // A failed close leaves the archive open, so it still has to be discarded.
    if (zip_close(archive) != 0) {
        std::string text = zip_strerror(archive);
        zip_discard(archive);
        fail(partial, text);
    }
    std::filesystem::rename(partial, path);
}

}  // namespace zumbra::tools
