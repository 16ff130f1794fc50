// Writes a few small, valid archives into the folder given as the only argument, so the fuzzer
// starts from inputs that reach past the central directory.
#include <zip.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Entry {
    const char* name;
    std::string data;
    zip_int32_t method;
    // Holds the file type as well as the permissions: 0100644 is a regular file, 0040755 a folder,
    // 0120777 a symbolic link.
    unsigned unix_mode;
};

bool write_archive(const std::string& path, const std::vector<Entry>& entries) {
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip) return false;
    for (const Entry& e : entries) {
        // The final 0 leaves the buffer with the caller. libzip reads it only in zip_close, so the
        // entries must stay unchanged until then.
        zip_source_t* source = zip_source_buffer(zip, e.data.data(), e.data.size(), 0);
        const zip_int64_t index = zip_file_add(zip, e.name, source, ZIP_FL_ENC_RAW);
        // Once added, a source belongs to the archive; after a failed add it is still ours to
        // free.
        if (index < 0) {
            zip_source_free(source);
            zip_discard(zip);
            return false;
        }
        zip_set_file_compression(zip, index, e.method, 0);
        // Zip keeps the Unix mode in the upper 16 bits of the attributes: 0100644 is 0x81A4 and
        // becomes 0x81A40000.
        zip_file_set_external_attributes(zip, index, 0, ZIP_OPSYS_UNIX, e.unix_mode << 16);
    }
    return zip_close(zip) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    // One letter 300 times, so that deflate has something to shrink.
    const std::string text(300, 'g');
    // The last archive holds names that try to leave the target folder: a parent path, a link to
    // ".." with a file placed through it, and a drive path.
    const std::vector<std::pair<std::string, std::vector<Entry>>> seeds = {
        {"stored.zip", {{"readme.txt", "hello", ZIP_CM_STORE, 0100644}}},
        {"deflate.zip", {{"data/pak0", text, ZIP_CM_DEFLATE, 0100644}}},
        {"build.zip",
         {{"game/", "", ZIP_CM_STORE, 0040755},
          {"game/run", "#!/bin/sh\n", ZIP_CM_DEFLATE, 0100755},
          {"game/data\\level1", text, ZIP_CM_DEFLATE, 0100644}}},
        {"hostile.zip",
         {{"../up", "x", ZIP_CM_STORE, 0100644},
          {"link", "..", ZIP_CM_STORE, 0120777},
          {"link/x", "x", ZIP_CM_STORE, 0100644},
          {"C:\\con.txt", "x", ZIP_CM_STORE, 0100644}}},
    };
    for (const auto& [name, entries] : seeds) {
        if (!write_archive(dir + "/" + name, entries)) {
            std::fprintf(stderr, "could not write %s\n", name.c_str());
            return 1;
        }
    }
    return 0;
}
