// Small ZIP archives made in tests, entry by entry, with the details a test may want to vary.
#pragma once

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zumbra::testing {

struct ZipEntry {
    std::string name;
    std::string data;
    std::uint32_t unix_mode = 0100644;  // 0 writes the entry as made on DOS, without a mode
    zip_int32_t method = ZIP_CM_DEFLATE;
    zip_uint16_t encryption = ZIP_EM_NONE;
};

// The bytes of an archive holding the entries in order; `scratch` is a free path it may use
// and removes again.
std::string zip_bytes(const std::vector<ZipEntry>& entries, const std::filesystem::path& scratch);

// An archive of `entries` stored entries named "e0", "e1", ... that overlap in the file: each
// entry's data is the local header and data of the next one, the last holding `kernel`. Every
// entry is well formed and agrees with its central record, so only the overlap gives it away;
// unpacked it takes about `entries` times its own size when the kernel is large.
std::string overlapping_zip_bytes(int entries, const std::string& kernel);
// An archive of stored entries written by hand whose local and central records give sizes and
// offsets through the zip64 extra field, as archives past 4 GiB do.
std::string zip64_zip_bytes(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace zumbra::testing
