#include "support/zip_files.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace zumbra::testing {

std::string zip_bytes(const std::vector<ZipEntry>& entries, const std::filesystem::path& scratch) {
    int error = 0;
    zip_t* zip = zip_open(scratch.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(zip, nullptr);
    if (!zip) return {};
    for (const ZipEntry& e : entries) {
        zip_source_t* source = zip_source_buffer(zip, e.data.data(), e.data.size(), 0);
        zip_int64_t index = zip_file_add(zip, e.name.c_str(), source, ZIP_FL_ENC_RAW);
        EXPECT_GE(index, 0) << e.name;
        zip_set_file_compression(zip, index, e.method, 0);
        if (e.encryption != ZIP_EM_NONE) zip_file_set_encryption(zip, index, e.encryption, "pw");
        const bool unix = e.unix_mode != 0;
        zip_file_set_external_attributes(zip, index, 0, unix ? ZIP_OPSYS_UNIX : ZIP_OPSYS_DOS,
                                         e.unix_mode << 16);
    }
    EXPECT_EQ(zip_close(zip), 0);
    std::string bytes = read_file(scratch);
    std::filesystem::remove(scratch);
    return bytes;
}

}  // namespace zumbra::testing
