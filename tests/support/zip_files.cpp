/*
 * Builds ZIP archives for tests and returns them as byte strings. One route lets libzip write a
 * scratch file and reads it back; the other two assemble the records by hand, for layouts where
 * exact offsets and sizes matter. The hand-made archives share helpers for the checksum, the
 * little-endian numbers and the header fields common to both record kinds. They end in the same
 * order, entries, central directory, end record, because the end record states the size and start
 * of the directory.
 */
#include "support/zip_files.h"

#include <gtest/gtest.h>

#include "core/text/path_text.h"
#include "support/temp_dir.h"

namespace zumbra::testing {

std::string zip_bytes(const std::vector<ZipEntry>& entries, const std::filesystem::path& scratch) {
    int error = 0;
    // libzip takes file names as UTF-8 on every system.
    zip_t* zip = zip_open(path_text(scratch).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    // The ASSERT macros need a function returning void, so a failed open is reported here and the
    // next line returns an empty string.
    EXPECT_NE(zip, nullptr);
    if (!zip) return {};
    for (const ZipEntry& e : entries) {
        // The final 0 leaves the buffer with the caller. libzip reads it only in zip_close, so
        // `entries` must stay alive and unchanged until then.
        zip_source_t* source = zip_source_buffer(zip, e.data.data(), e.data.size(), 0);
        // The raw flag stores the name's bytes as given. A name already in the archive is refused
        // with a negative index, which the next check reports.
        zip_int64_t index = zip_file_add(zip, e.name.c_str(), source, ZIP_FL_ENC_RAW);
        EXPECT_GE(index, 0) << e.name;
        zip_set_file_compression(zip, index, e.method, 0);
        if (e.encryption != ZIP_EM_NONE) zip_file_set_encryption(zip, index, e.encryption, "pw");
        const bool unix = e.unix_mode != 0;
        // Unix keeps the mode in the upper 16 bits: 0100644 is 0x81A4 and becomes 0x81A40000. A
        // mode of 0 leaves all attributes zero.
        zip_file_set_external_attributes(zip, index, 0, unix ? ZIP_OPSYS_UNIX : ZIP_OPSYS_DOS,
                                         e.unix_mode << 16);
    }
    // The archive is written here, so reading the scratch file has to wait until after this call.
    EXPECT_EQ(zip_close(zip), 0);
    std::string bytes = read_file(scratch);
    std::filesystem::remove(scratch);
    return bytes;
}

namespace {

// The bitwise CRC-32 that ZIP uses: it starts from all ones and inverts the result, so empty data
// gives 0.
std::uint32_t crc32_of(std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        // 0u - 1 is all ones and 0u - 0 is zero, so the polynomial is applied just when the low
        // bit is set.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Appends the lowest byte first, as ZIP numbers are stored: 0x0102 in 2 bytes becomes 02 01. Bits
// beyond the width are dropped.
void put(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The fields local and central headers share, from "version needed" to the extra length.
// With zip64 the sizes are all ones and the extra field, extra_size bytes, holds them.
std::string common_fields(std::string_view name, std::string_view data, bool zip64 = false,
                          std::size_t extra_size = 0) {
    // These fields come to 26 bytes; with the 4-byte signature they make the 30-byte fixed part of
    // a local header.
    std::string out;
    put(out, zip64 ? 45 : 20, 2);  // version needed
    put(out, 0, 2);                // flags
    put(out, 0, 2);                // stored
    put(out, 0, 4);                // time and date
    put(out, crc32_of(data), 4);
    put(out, zip64 ? 0xFFFFFFFF : data.size(), 4);
    put(out, zip64 ? 0xFFFFFFFF : data.size(), 4);
    put(out, name.size(), 2);
    put(out, extra_size, 2);
    return out;
}

}  // namespace

std::string overlapping_zip_bytes(int entries, const std::string& kernel) {
    std::vector<std::string> names, data(static_cast<std::size_t>(entries));
    for (int i = 0; i < entries; ++i) names.push_back("e" + std::to_string(i));
    // Innermost first: each entry's data is the whole next entry.
    std::string next = kernel;
    // With two entries and a 100-byte kernel, e1 holds 100 bytes, e0 holds e1's 32-byte header and
    // name plus the kernel, 132, and the archive is 164. Each entry's data is kept because the
    // directory needs its checksum and size again.
    for (int i = entries - 1; i >= 0; --i) {
        data[static_cast<std::size_t>(i)] = next;
        next = "PK\3\4" + common_fields(names[static_cast<std::size_t>(i)], next) +
               names[static_cast<std::size_t>(i)] + next;
    }
    std::string archive = next;
    std::string directory;
    std::uint64_t offset = 0;
    for (int i = 0; i < entries; ++i) {
        const std::string& name = names[static_cast<std::size_t>(i)];
        directory += "PK\1\2";
        put(directory, 20, 2);  // made by
        directory += common_fields(name, data[static_cast<std::size_t>(i)]);
        put(directory, 0, 2);               // comment length
        put(directory, 0, 2);               // disk
        put(directory, 0, 2);               // internal attributes
        put(directory, 0100644u << 16, 4);  // external attributes; "made by" says DOS, unused
        put(directory, offset, 4);
        directory += name;
        // The next local header starts where this one's data does, so the step skips the header
        // and name but not the data: e0 is at 0, e1 at 32.
        offset += 30 + name.size();
    }
    std::string end = "PK\5\6";
    put(end, 0, 4);  // disks
    put(end, static_cast<std::uint64_t>(entries), 2);
    put(end, static_cast<std::uint64_t>(entries), 2);
    put(end, directory.size(), 4);
    // The directory follows the entries directly, so their total size is also its offset.
    put(end, archive.size(), 4);
    put(end, 0, 2);
    return archive + directory + end;
}

std::string zip64_zip_bytes(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string archive, directory;
    for (const auto& [name, data] : entries) {
        std::string local_extra;
        put(local_extra, 0x0001, 2);
        put(local_extra, 16, 2);
        put(local_extra, data.size(), 8);  // uncompressed
        put(local_extra, data.size(), 8);  // compressed
        std::string central_extra = local_extra;
        // Byte 2 is the low byte of the extra field's length: 16 for the two sizes, 24 once the
        // 8-byte offset is added.
        central_extra[2] = 24;
        // Must run before this entry is appended below, while the archive's size is still the
        // entry's offset.
        put(central_extra, archive.size(), 8);  // where the local header starts

        directory += "PK\1\2";
        put(directory, 45, 2);  // made by
        directory += common_fields(name, data, true, central_extra.size());
        put(directory, 0, 2);  // comment length
        put(directory, 0, 2);  // disk
        put(directory, 0, 2);  // internal attributes
        put(directory, 0, 4);  // external attributes
        // All ones sends the reader to the offset in the extra field.
        put(directory, 0xFFFFFFFF, 4);
        directory += name + central_extra;

        archive += "PK\3\4" + common_fields(name, data, true, local_extra.size()) + name +
                   local_extra + data;
    }
    // Only the entries use zip64. The end record keeps its plain 2- and 4-byte fields, so the
    // count and sizes must fit them.
    std::string end = "PK\5\6";
    put(end, 0, 4);  // disks
    put(end, entries.size(), 2);
    put(end, entries.size(), 2);
    put(end, directory.size(), 4);
    put(end, archive.size(), 4);
    put(end, 0, 2);
    return archive + directory + end;
}

}  // namespace zumbra::testing
