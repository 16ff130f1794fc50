// Unpacking builds: hostile archives never write outside the target folder, and every broken
// archive ends with the error the install step expects.
#include <gtest/gtest.h>
#include <zip.h>

#include <fstream>
#include <functional>
#include <map>

#include "core/archive/archive.h"
#include "core/platform/platform.h"
#include "support/os_support.h"
#include "support/temp_dir.h"
#include "support/zip_files.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

}  // namespace

// It sits outside the unnamed namespace so that GoogleTest finds it by argument-dependent lookup
// and a failed comparison prints the error's name instead of its raw bytes.
void PrintTo(UnpackError error, std::ostream* out) {
    // The table is indexed by the enumerator's value, so it has to keep the enum's order, and an
    // enumerator without a name here would read past its end.
    const char* names[] = {"OpenFailed", "EntryDamaged", "WriteFailed"};
    *out << names[static_cast<int>(error)];
}

namespace {

using Entry = testing::ZipEntry;

// Overwrites a little-endian field of the local and central headers of the named entry, so the
// two still agree and only the lie under test remains.
void patch_headers(std::string& zip, std::string_view name, int local_at, int central_at,
                   std::uint32_t value, int width) {
    // One row for each kind of header: where the entry name starts and where the field lies, both
    // counted from the signature, since the same field has a different offset in the two.
    struct Header {
        std::string_view signature;
        std::size_t name_at;
        int field_at;
    };
    // The fixed part is 30 bytes in a local header and 46 in a central one, and the name follows
    // directly. The declared size, for example, is at 22 in the first and 24 in the second.
    for (Header h : {Header{"PK\3\4", 30, local_at}, Header{"PK\1\2", 46, central_at}}) {
        // The signatures are searched for in the whole archive, so a hit may also lie in entry
        // data; the name comparison below sorts those out.
        for (std::size_t pos = zip.find(h.signature); pos != std::string::npos;
             pos = zip.find(h.signature, pos + 1)) {
            // Just the first name.size() bytes are compared, so a name that begins another entry's
            // name would patch that entry too. Pick entry names in the cases with this in mind.
            if (zip.compare(pos + h.name_at, name.size(), name) != 0) continue;
            // The low byte goes first: 9000 is 0x2328, so a width of 4 writes 28 23 00 00.
            for (int i = 0; i < width; ++i)
                zip[pos + h.field_at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
        }
    }
}

// The span borrows the string's memory, so the string must outlive the call and stay unchanged
// during it.
std::span<const std::uint8_t> bytes_of(const std::string& bytes) {
    return std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// Unpacks the archive either from memory or from a file written beside `into`.
std::optional<UnpackError> unpack_either_way(const std::string& zip, bool from_memory,
                                             const fs::path& scratch, const fs::path& into) {
    // Both routes must give the same result for the same bytes, which is why the callers run their
    // cases through each.
    if (from_memory) return unpack_archive_bytes(bytes_of(zip), into);
    // The file goes into `scratch`, not `into`, so it doesn't show up in tree(into). A caller that
    // also looks at `scratch` has to allow for a.zip.
    testing::write_file(scratch / "a.zip", zip);
    return unpack_archive(scratch / "a.zip", into);
}

// A count of zero gives an empty string. The count is of pieces, not bytes: a two-byte piece taken
// 127 times is 254 bytes long.
std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// The search goes on behind the inserted text, so a replacement that contains `from` isn't
// replaced again. `from` must not be empty, or the loop never ends. Patches on finished archives
// use texts of equal length ("same2" to "same1"), because a shift would break the offsets and
// lengths stored in the headers; "{temp}" may change length because it is replaced before zipping.
void replace_all(std::string& bytes, std::string_view from, std::string_view to) {
    for (std::size_t pos = bytes.find(from); pos != std::string::npos;
         pos = bytes.find(from, pos + to.size()))
        bytes.replace(pos, from.size(), to);
}

// Everything below `root`: files as "path" → content, folders as "path/", links as "path@".
std::map<std::string, std::string> tree(const fs::path& root) {
    // The suffixes keep the kinds apart, so a folder or link that stands where a file was expected
    // shows up as a different key.
    std::map<std::string, std::string> found;
    // By default the iterator doesn't descend into linked folders, so a link that leads outside is
    // listed but its target isn't.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it) {
        // The generic form has forward slashes on Windows too, so one set of expected paths serves
        // all systems.
        const std::string rel = fs::relative(it->path(), root).generic_string();
        // This looks at the link itself. A plain status would follow it and report a link to a
        // folder as a folder.
        const fs::file_status status = it->symlink_status();
        if (fs::is_symlink(status))
            found[rel + "@"] = "";
        else if (fs::is_directory(status))
            found[rel + "/"] = "";
        else
            found[rel] = testing::read_file(it->path());
    }
    return found;
}

// The expected tree with the folders that the listed paths imply.
std::map<std::string, std::string> with_parents(std::map<std::string, std::string> files) {
    // The loop runs over a copy, so the folders added to `files` aren't visited as well.
    auto listed = files;
    for (const auto& [path, content] : listed) {
        // "a/b/c" adds "a/b/" and "a/". For a listed folder such as "win/dir/" the first parent is
        // "win/dir", which gives the same key again, then "win/". Paths must be relative, because
        // the parent of a root is the root itself and the loop would not end.
        for (fs::path parent = fs::path(path).parent_path(); !parent.empty();
             parent = parent.parent_path())
            files[parent.generic_string() + "/"] = "";
    }
    return files;
}

// Entries are zipped with valid headers, then `patch` may damage the raw bytes, and the result,
// the tree in the target and everything around the target are checked. Names that are refused
// count as skipped, not as errors, so those cases still end in success.
TEST(Archive, HostileArchivesWriteOnlyInsideTheTarget) {
    struct Case {
        std::string what;
        std::vector<Entry> entries;
        // Runs on the finished archive for damage that the zip writer wouldn't produce; null
        // leaves the bytes as they are. The corrupt deflate case finds its byte at 30 + 8: the
        // fixed local header, then the eight letters of "deflated".
        std::function<void(std::string&)> patch;
        std::optional<UnpackError> result;
        // With an error this is what remains from before the failure. "after" is missing in those
        // cases because unpacking stops at the bad entry, while the bad entry itself may leave a
        // file: full length with a wrong CRC, empty when the declared size is too small.
        std::map<std::string, std::string> on_disk;  // below `into`; parents are implied
        std::map<std::string, unsigned> modes;
    };
    const std::string ok = "ok";
    // clang-format off
    const Case cases[] = {
        {"climbing out with ..",
         {{"../up1", "x"}, {"../../up2", "x"}, {"a/../../up3", "x"}, {"a/../in", "in"},
          {"..\\win-up", "x"}, {"./dot/./f", "f"}},
         nullptr, std::nullopt, {{"in", "in"}, {"dot/f", "f"}}, {}},
        {"absolute, network and drive paths lose their prefix",
         {{"{temp}/outer/abs", "abs"}, {"\\\\server\\share\\s", "s"}, {"C:drive1", "1"},
          {"c:\\drive2\\f", "2"}, {"//double", "d"}},
         nullptr, std::nullopt,
         {{"{temp}/outer/abs", "abs"}, {"server/share/s", "s"}, {"drive1", "1"},
          {"drive2/f", "2"}, {"double", "d"}},
         {}},
        {"names Windows can't hold are skipped",
         {{"CON", "x"}, {"con.txt", "x"}, {"LPT1.log", "x"}, {"aux ", "x"}, {"NUL.tar.gz", "x"},
          {"dir/COM9", "x"}, {"name:stream", "x"}, {"bell\x07", "x"}, {"tab\tname", "x"}, {"q?", "x"},
          {"pipe|", "x"}, {"trailing.", "x"}, {"bad\xFFutf8", "x"}, {std::string(256, 'n'), "x"},
          {std::string(255, 'm'), "long"}, {"COM10", "c"}, {"console", "c"}},
         nullptr, std::nullopt,
         {{std::string(255, 'm'), "long"}, {"COM10", "c"}, {"console", "c"}}, {}},
        {"a zero byte in a name is not read as a space",
         {{"nulXbyte", "x"}, {"with space/f", "s"}},
         [](std::string& zip) { replace_all(zip, "nulXbyte", std::string("nul\0byte", 8)); },
         std::nullopt, {{"with space/f", "s"}}, {}},
        {"links and devices are never made, so a later entry can't pass through one",
         {{"link", "..", 0120777}, {"link/x", "x"}, {"fifo", "", 0010644}, {"dev", "", 0020644},
          {"dirmode", "", 0040755}},
         nullptr, std::nullopt, {{"link/x", "x"}}, {}},
        {"folders, duplicates and modes",
         {{"empty/", ""}, {"win\\dir\\", ""}, {"dup", "first"}, {"game", "exe", 0100777},
          {"data", "d", 0100644}, {"setuid", "s", 0104775}, {"dos", "d", 0}, {"./dup", "second"},
          {"sub/f", "first"}, {"sub\\f", "second"}},
         nullptr, std::nullopt,
         {{"empty/", ""}, {"win/dir/", ""}, {"dup", "second"}, {"game", "exe"}, {"data", "d"},
          {"setuid", "s"}, {"dos", "d"}, {"sub/f", "second"}},
         {{"game", 0755}, {"data", 0644}, {"setuid", 0755}, {"dos", 0644}, {"dup", 0644}}},
        {"the very same stored name twice fails libzip's consistency check",
         {{"same1", "first"}, {"same2", "second"}},
         // libzip's writer refuses a second entry of the same name, so it is renamed after.
         [](std::string& zip) { replace_all(zip, "same2", "same1"); },
         UnpackError::OpenFailed, {}, {}},
        {"a CRC mismatch stops at that entry",
         {{"before", ok}, {"crc", "crc payload", 0100644, ZIP_CM_STORE}, {"after", ok}},
         [](std::string& zip) { replace_all(zip, "crc payload", "crc pAyload"); },
         UnpackError::WriteFailed, {{"before", ok}, {"crc", "crc pAyload"}}, {}},
        {"declared size smaller than the data",
         {{"before", ok}, {"small", std::string(20000, 'z')}, {"after", ok}},
         [](std::string& zip) { patch_headers(zip, "small", 22, 24, 100, 4); },
         UnpackError::WriteFailed, {{"before", ok}, {"small", ""}}, {}},
        {"declared size larger than the data",
         {{"big", std::string(5000, 'b')}},
         [](std::string& zip) { patch_headers(zip, "big", 22, 24, 9000, 4); },
         UnpackError::WriteFailed, {{"big", std::string(5000, 'b')}}, {}},
        {"corrupt deflate data",
         {{"deflated", std::string(3000, 'q')}},
         [](std::string& zip) {
             // The first byte after the local header is the first deflate block header;
             // 0xFF asks for a reserved block type.
             zip[zip.find("PK\3\4") + 30 + 8] = '\xFF';
         },
         UnpackError::WriteFailed, {{"deflated", ""}}, {}},
        {"truncated archive",
         {{"f", "data"}},
         [](std::string& zip) { zip.resize(zip.size() - 30); },
         UnpackError::OpenFailed, {}, {}},
        {"not a ZIP", {}, [](std::string& zip) { zip = "this is no archive at all"; },
         UnpackError::OpenFailed, {}, {}},
        {"empty input", {}, [](std::string& zip) { zip.clear(); }, UnpackError::OpenFailed, {},
         {}},
        {"bzip2 is refused although libzip reads it",
         {{"before", ok}, {"bz", "bzip2 data", 0100644, ZIP_CM_BZIP2}, {"after", ok}},
         nullptr, UnpackError::EntryDamaged, {{"before", ok}}, {}},
        {"unknown method",
         {{"odd", "data", 0100644, ZIP_CM_STORE}},
         [](std::string& zip) { patch_headers(zip, "odd", 8, 10, ZIP_CM_XZ, 2); },
         UnpackError::EntryDamaged, {}, {}},
        {"encrypted entry",
         {{"secret", "data", 0100644, ZIP_CM_DEFLATE, ZIP_EM_AES_256}},
         nullptr, UnpackError::EntryDamaged, {}, {}},
        {"an unsafe entry is still opened first",
         {{"../evil", "x", 0100644, ZIP_CM_BZIP2}},
         nullptr, UnpackError::EntryDamaged, {}, {}},
    };
    // clang-format on

    for (const Case& c : cases) {
        // The archive is built anew in each round because "{temp}" stands for that round's own
        // folder.
        for (bool from_memory : {false, true}) {
            SCOPED_TRACE(c.what + (from_memory ? " (memory)" : " (file)"));
            TempDir temp;
            // Two levels below the temporary folder, so that "../up1" would land in "outer" and
            // "../../up2" in the temporary folder itself, both within sight of the check at the
            // end.
            const fs::path into = temp.path / "outer" / "into";
            fs::create_directories(into);
            // Without its root, so /tmp/x becomes tmp/x. Entries get the leading slash back to
            // make an absolute name, and the expected path below `into` goes without it.
            const std::string temp_name = temp.path.relative_path().generic_string();
            std::vector<Entry> entries = c.entries;
            for (Entry& e : entries) replace_all(e.name, "{temp}", "/" + temp_name);
            // zip_bytes must leave no scratch.zip behind, since the check for stray files makes an
            // exception just for a.zip.
            std::string zip = testing::zip_bytes(entries, temp.path / "scratch.zip");
            if (c.patch) c.patch(zip);

            std::optional<UnpackError> result =
                unpack_either_way(zip, from_memory, temp.path, into);
            EXPECT_EQ(result, c.result);

            std::map<std::string, std::string> expected;
            for (const auto& [listed, content] : c.on_disk) {
                std::string path = listed;
                // An absolute entry must end up below `into` under its full former path. Had the
                // name been followed literally, the file would be at outer/abs and count as
                // written outside.
                replace_all(path, "{temp}", temp_name);
                expected[path] = content;
            }
            // Whole maps are compared, so an extra file or folder fails the test as well as a
            // missing one.
            EXPECT_EQ(tree(into), with_parents(expected));
            if (testing::unix_mode(into)) {  // Windows files carry no modes
                // The expected modes come down to 0755 and 0644: 0100777 and the setuid 0104775
                // both give 0755, and a mode of 0 gives 0644.
                for (const auto& [path, mode] : c.modes)
                    EXPECT_EQ(testing::unix_mode(into / path), mode) << path;
            }

            // Listing the whole temporary folder catches files that escaped by one or two levels,
            // whatever their name.
            std::map<std::string, std::string> outside = tree(temp.path);
            // The prefix covers the target folder itself too, since tree() lists it as
            // "outer/into/".
            std::erase_if(outside, [](const auto& item) {
                return item.first.starts_with("outer/into/") || item.first == "outer/";
            });
            // unpack_either_way wrote this file itself in the round that reads from disk.
            if (!from_memory) outside.erase("a.zip");
            // The message is evaluated on failure alone, when the map has a first item to name.
            EXPECT_TRUE(outside.empty()) << "written outside: " << outside.begin()->first;
        }
    }
}

// Here the links exist before unpacking starts, unlike the link entries of the test above. The
// steps share one target, and the last check covers what they did outside it.
TEST(Archive, LinksAlreadyInTheTargetAreNeverFollowed) {
    if (!testing::links_supported()) GTEST_SKIP() << "this system makes no symbolic links";
    TempDir temp;
    const fs::path into = temp.path / "into";
    const fs::path outside = temp.path / "outside";
    fs::create_directories(into);
    fs::create_directories(outside);
    // The known content shows whether a write went through one of the links.
    testing::write_file(outside / "victim", "untouched");
    testing::make_link(outside, into / "folder_link");
    testing::make_link(outside / "victim", into / "file_link");

    // A link standing where a file goes is replaced by the file.
    std::string zip = testing::zip_bytes({{"file_link", "new"}}, temp.path / "scratch.zip");
    EXPECT_EQ(unpack_archive_bytes(bytes_of(zip), into), std::nullopt);
    // Both checks are needed: reading the new text back would also succeed if it had been written
    // through the link into the victim.
    EXPECT_FALSE(fs::is_symlink(into / "file_link"));
    EXPECT_EQ(testing::read_file(into / "file_link"), "new");

    // A link standing where a folder goes makes the write fail rather than lead outside.
    for (const char* name : {"folder_link/x", "folder_link/deeper/x"}) {
        SCOPED_TRACE(name);
        zip = testing::zip_bytes({{name, "x"}}, temp.path / "scratch.zip");
        // The deeper name makes sure that creating missing parent folders doesn't go through the
        // link either.
        EXPECT_EQ(unpack_archive_bytes(bytes_of(zip), into), UnpackError::WriteFailed);
    }
    // A folder entry on its own reports no error here, so the proof is that no "sub" appears in
    // the outside folder.
    zip = testing::zip_bytes({{"folder_link/sub/", ""}}, temp.path / "scratch.zip");
    EXPECT_EQ(unpack_archive_bytes(bytes_of(zip), into), std::nullopt);
    // One listing judges all the steps: the victim keeps its text, so replacing file_link didn't
    // write through it, and nothing was added beside it.
    EXPECT_EQ(tree(outside), (std::map<std::string, std::string>{{"victim", "untouched"}}));
}

TEST(Archive, BombsAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* what;
        std::string zip;
        // The limit is on the sum of the declared sizes and is inclusive: 600 + 400 passes with
        // 1000 and is refused with 999.
        std::uint64_t most_unpacked;
        std::optional<UnpackError> result;
        std::map<std::string, std::string> on_disk;
    };
    TempDir scratch;
    auto make = [&](const std::vector<Entry>& entries) {
        return testing::zip_bytes(entries, scratch.path / "scratch.zip");
    };
    std::string lying = make({{"big", std::string(5000, 'b')}});
    // The entry holds 5000 bytes but declares 9000. With a limit of 6000 the real data would fit,
    // so the refusal must come from the declared size, before unpacking: OpenFailed, where the
    // same archive without that limit ends in WriteFailed.
    patch_headers(lying, "big", 22, 24, 9000, 4);
    const std::string a(600, 'a'), b(400, 'b');
    // clang-format off
    const Case cases[] = {
        {"one entry of the overlapping kind is a plain archive",
         testing::overlapping_zip_bytes(1, "payload"), kLargestUnpackedBuild, std::nullopt,
         {{"e0", "payload"}}},
        {"entries that share bytes", testing::overlapping_zip_bytes(3, "payload"),
         kLargestUnpackedBuild, UnpackError::OpenFailed, {}},
        {"declared sizes exactly at the limit", make({{"a", a}, {"b", b}}), 1000, std::nullopt,
         {{"a", a}, {"b", b}}},
        {"declared sizes one byte over the limit", make({{"a", a}, {"b", b}}), 999,
         UnpackError::OpenFailed, {}},
        {"a declared size that lies past the limit", lying, 6000, UnpackError::OpenFailed, {}},
        {"zip64 records are read for the layout",
         testing::zip64_zip_bytes({{"first", a}, {"second", b}}), kLargestUnpackedBuild,
         std::nullopt, {{"first", a}, {"second", b}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        for (bool from_memory : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (from_memory ? " (memory)" : " (file)"));
            TempDir temp;
            const fs::path into = temp.path / "into";
            fs::create_directories(into);
            std::optional<UnpackError> result;
            // unpack_either_way takes no limit, so the two calls are written out here.
            if (from_memory) {
                result = unpack_archive_bytes(bytes_of(c.zip), into, c.most_unpacked);
            } else {
                testing::write_file(temp.path / "a.zip", c.zip);
                result = unpack_archive(temp.path / "a.zip", into, c.most_unpacked);
            }
            EXPECT_EQ(result, c.result);
            // For the refused archives the expected tree is empty, which shows that the check
            // comes before the first write. The names have no folders, so with_parents isn't
            // needed.
            EXPECT_EQ(tree(into), c.on_disk);
        }
    }
}

// The end records of an archive whose central directory (all zeros: nothing reads it) starts the
// file and takes `bytes`, said to hold `entries` records, through the zip64 records.
std::string zip64_end_records(std::uint64_t entries, std::uint64_t bytes) {
    // Cuts a number into `width` bytes, lowest first, as ZIP stores its fields.
    auto le = [](std::uint64_t value, int width) {
        std::string out;
        for (int i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
        return out;
    };
    // 44 is the length of what follows the length field itself: 2 + 2 + 4 + 4 + 8 + 8 + 8 + 8. The
    // last field is the directory's offset, 0 because it starts the file.
    const std::string record = std::string("PK\6\6") + le(44, 8) + le(45, 2) + le(45, 2) +
                               le(0, 4) + le(0, 4) + le(entries, 8) + le(entries, 8) +
                               le(bytes, 8) + le(0, 8);
    // The locator gives the offset of the zip64 record, which is `bytes`, as the record comes
    // right after the directory. Anything put between the two would make it point wrong.
    const std::string locator = std::string("PK\6\7") + le(0, 4) + le(bytes, 8) + le(1, 4);
    // All ones in the count, size and offset fields tell a reader to take the values from the
    // zip64 record.
    const std::string end = std::string("PK\5\6") + le(0, 4) + le(0xFFFF, 2) + le(0xFFFF, 2) +
                            le(0xFFFFFFFF, 4) + le(0xFFFFFFFF, 4) + le(0, 2);
    return record + locator + end;
}

// A central directory that claims more entries or bytes than any build has is refused before
// it is read, by libzip or by the unpacker, so it can't make either take that memory.
TEST(Archive, ADirectoryBeyondTheBoundsIsRefusedUnread) {
    struct Case {
        const char* what;
        std::uint64_t entries;
        std::uint64_t bytes;
    };
    // The smallest size of a central directory record, one with no name, extra field or comment.
    constexpr std::uint64_t record = 46;
    // Each case breaks one bound alone. The first has 1,048,577 entries in about 48 million bytes,
    // far under 256 MiB; the second has too many bytes but few entries; the third has 45,999 bytes
    // where 1000 records need 46,000.
    constexpr std::uint64_t most = std::uint64_t{1} << 20;
    const Case cases[] = {
        {"more entries than any build", most + 1, record * (most + 1)},
        {"a directory of more than 256 MiB", 1000, (std::uint64_t{256} << 20) + 1},
        {"more entries than its bytes can hold", 1000, record * 1000 - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir temp;
        const fs::path archive = temp.path / "hostile.zip";
        // resize_file needs a file that exists, so an empty one is made first.
        testing::write_file(archive, "");
        fs::resize_file(archive, c.bytes);  // sparse where the file system can
        {
            // Appending puts the records right behind the zeros, at the offset the locator names.
            // The inner block closes the stream, so all bytes are written out before the archive
            // is opened.
            std::ofstream out(archive, std::ios::binary | std::ios::app);
            out << zip64_end_records(c.entries, c.bytes);
        }
        const fs::path into = temp.path / "into";
        fs::create_directories(into);
        EXPECT_EQ(unpack_archive(archive, into), UnpackError::OpenFailed);
        EXPECT_TRUE(fs::is_empty(into));
        // The launcher's own update path reads archives through another function, which has to
        // refuse the same directory.
        EXPECT_TRUE(collect_program(archive, "zumbra-launcher", 1 << 20).error.has_value());
    }
}

TEST(Archive, BigBuildsUnpackAsInArchiveOrder) {
    // Enough data that the unpacker shares the work between threads where it can.
    const std::string filler = repeat("game data, level 7, texture 0042\n", 200000);
    // The short prefix occurs once in each text, so a patch changes a single place. Entries to be
    // patched are stored uncompressed, or their text couldn't be found in the archive.
    const std::string first = "first payload " + filler, second = "second payload " + filler;
    // Four bytes taken 1.5 million times, so 6 MB of data that isn't text.
    const std::string raw = "raw payload " + repeat("\x01\x7f\x80\xfe", 1500000);
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        std::function<void(std::string&)> patch;
        std::optional<UnpackError> result;
        // Left empty together with an error, it means that the tree isn't checked. The last case
        // does list files with its error: "a" and "b" come before the entry that fails and must be
        // complete.
        std::map<std::string, std::string> on_disk;  // parents are implied
    };
    // clang-format off
    const Case cases[] = {
        {"the later of two entries for a path wins",
         {{"dup", first, 0100644, ZIP_CM_STORE}, {"pak/raw", raw}, {"empty/", ""},
          {"./dup", second}},
         nullptr, std::nullopt, {{"dup", second}, {"pak/raw", raw}, {"empty/", ""}}},
        {"a CRC mismatch is still found",
         {{"a", first}, {"b", second, 0100644, ZIP_CM_STORE}, {"c", raw}},
         [](std::string& zip) { replace_all(zip, "second payload", "second pAyload"); },
         UnpackError::WriteFailed, {}},
        {"a damaged entry that a later one overwrites still fails the archive",
         {{"dup", first, 0100644, ZIP_CM_STORE}, {"raw", raw}, {"./dup", second}},
         [](std::string& zip) { replace_all(zip, "first payload", "first pAyload"); },
         UnpackError::WriteFailed, {}},
        {"a file where a later entry needs a folder",
         {{"a", first}, {"b", raw}, {"a/inside", second}},
         nullptr, UnpackError::WriteFailed, {{"a", first}, {"b", raw}}},
    };
    // clang-format on
    TempDir scratch;
    for (const Case& c : cases) {
        // No entry name depends on the temporary folder here, so one archive serves both rounds.
        std::string zip = testing::zip_bytes(c.entries, scratch.path / "scratch.zip");
        if (c.patch) c.patch(zip);
        for (bool from_memory : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (from_memory ? " (memory)" : " (file)"));
            TempDir temp;
            const fs::path into = temp.path / "into";
            fs::create_directories(into);
            std::optional<UnpackError> result =
                unpack_either_way(zip, from_memory, temp.path, into);
            EXPECT_EQ(result, c.result);
            // After an error, which later files were written depends on the threads.
            if (c.result && c.on_disk.empty()) continue;
            const std::map<std::string, std::string> found = tree(into);
            const std::map<std::string, std::string> expected = with_parents(c.on_disk);
            // Equal sizes plus a match for every expected path amount to equal maps.
            EXPECT_EQ(found.size(), expected.size());
            for (const auto& [path, content] : expected) {
                auto it = found.find(path);
                // Compared apart, so a mismatch doesn't print megabytes.
                EXPECT_TRUE(it != found.end() && it->second == content) << path;
            }
        }
    }
}

TEST(Archive, MissingArchiveOrTargetFolder) {
    TempDir temp;
    EXPECT_EQ(unpack_archive(temp.path / "missing.zip", temp.path), UnpackError::OpenFailed);
    // A folder given as the archive must fail like a missing file.
    EXPECT_EQ(unpack_archive(temp.path, temp.path), UnpackError::OpenFailed);
    const std::string zip = testing::zip_bytes({{"f", "x"}}, temp.path / "scratch.zip");
    // The target folder has to exist beforehand; the unpacker reports a failed write rather than
    // creating it.
    EXPECT_EQ(unpack_archive_bytes(bytes_of(zip), temp.path / "missing"), UnpackError::WriteFailed);
    EXPECT_FALSE(fs::exists(temp.path / "missing"));
}

TEST(Archive, SafeEntryPathResolvesOrRefusesNames) {
    struct Case {
        std::string name;
        // Empty when the name must be refused. ".." is resolved before the parts are judged, so
        // "CON/../x" gives "x", while "a/../../x" climbs past the start and is refused. One letter
        // and a colon are dropped as a drive, but "1:x" keeps its colon and is refused.
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"game/bin/run", "game/bin/run"},
        {"game\\data\\pak0", "game/data/pak0"},
        {"a/./b//c", "a/b/c"},
        {"a/b/../c", "a/c"},
        {"CON/../x", "x"},
        {"/abs/x", "abs/x"},
        {"C:x", "x"},
        {"C:\\x\\y", "x/y"},
        {"1:x", std::nullopt},
        {"../x", std::nullopt},
        {"a/../../x", std::nullopt},
        {"/..", std::nullopt},
        {"./", std::nullopt},
        {"", std::nullopt},
        {"C:", std::nullopt},
        {"a/b/..", "a"},
        {"Con.txt", std::nullopt},
        {"lpt9", std::nullopt},
        {"COM0", "COM0"},
        {"prn .log", std::nullopt},
        {"x/aux", std::nullopt},
        {"auxiliary", "auxiliary"},
        {"a\"b", std::nullopt},
        {"a<b", std::nullopt},
        {"a*b", std::nullopt},
        {std::string("a\0b", 3), std::nullopt},
        {"ctrl\x1F", std::nullopt},
        {"dot.", std::nullopt},
        {"space ", std::nullopt},
        {".hidden", ".hidden"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
        {"\xC0\xAF", std::nullopt},  // overlong "/"
        {std::string(255, 'a'), std::string(255, 'a')},
        {std::string(256, 'a'), std::nullopt},
        {repeat("\xC3\xA9", 127) + "x", repeat("\xC3\xA9", 127) + "x"},  // 255 bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<fs::path> path = safe_entry_path(c.name);
        // This has to be an ASSERT: the comparison below reads *c.path, which exists only if both
        // sides agree.
        ASSERT_EQ(path.has_value(), c.path.has_value());
        if (path) {
            EXPECT_EQ(path->generic_string(), *c.path);
        }
    }
}

// A name's length is judged as the file system counts it (bytes on Linux, UTF-16 units on
// Windows), so 100 Japanese characters (300 bytes) unpack where they can be created; the rules
// of each edition are pinned in the files tests.
TEST(Archive, NameLengthIsTheFileSystemsOwn) {
    // In bytes these are 300, 256 and 256, all above 255; in UTF-16 units they are 100, 128 and
    // 128, all below it. So the two ways of counting give opposite answers for each name.
    const std::string names[] = {repeat("\xE3\x81\x82", 100), repeat("\xC3\xA9", 128),
                                 repeat("\xF0\x9F\x98\x80", 64)};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(safe_entry_path("game/" + name).has_value(), platform::name_length_fits(name));
    }
    // For ASCII the two counts are equal, so 256 letters are too long on either system.
    EXPECT_FALSE(safe_entry_path(std::string(256, 'a')).has_value());
}

TEST(Archive, CollectProgramTakesTheExeEntriesElseTheOwnName) {
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        // Empty without an error means that no entry matched, which collect_program doesn't treat
        // as a failure.
        std::string expected;
        bool error = false;
    };
    const Case cases[] = {
        {"any letter case, other entries ignored",
         {{"readme.txt", "r"}, {"bin/Launcher.EXE", "new program"}},
         "new program"},
        {"several joined in order", {{"a.exe", "first "}, {"b.Exe", "second"}}, "first second"},
        {"the own name when no .exe", {{"notes.txt", "n"}, {"bin/zumbra-launcher", "elf"}}, "elf"},
        {"backslash folders too", {{"bin\\zumbra-launcher", "elf"}}, "elf"},
        {".exe wins over the own name", {{"zumbra-launcher", "elf"}, {"x.exe", "pe"}}, "pe"},
        {"a longer name is not the own name",
         {{"zumbra-launcher.txt", "t"}, {"zumbra-launcher-2", "t"}, {"exe", "t"}},
         ""},
        {"over the limit", {{"big.exe", std::string(65, 'x')}}, "", true},
        {"stored entries count", {{"s.exe", "stored", 0100755, ZIP_CM_STORE}}, "stored"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir temp;
        testing::write_file(temp.path / "release.zip",
                            testing::zip_bytes(c.entries, temp.path / "scratch.zip"));
        // The limit of 64 bytes is one less than big.exe holds, while the other programs stay well
        // under it.
        ProgramBytes program = collect_program(temp.path / "release.zip", "zumbra-launcher", 64);
        EXPECT_EQ(program.error.has_value(), c.error) << program.error.value_or("");
        EXPECT_EQ(std::string(program.bytes.begin(), program.bytes.end()), c.expected);
    }
}

TEST(Archive, CollectProgramReportsUnreadableArchivesAndEntries) {
    TempDir temp;
    std::string damaged =
        testing::zip_bytes({{"l.exe", repeat("launcher ", 50)}}, temp.path / "s.zip");
    // The CRC is at 14 in the local header and at 16 in the central one. Both get the same wrong
    // value, so the headers agree and the mismatch shows once the data is read.
    patch_headers(damaged, "l.exe", 14, 16, 0xDEADBEEF, 4);  // a CRC that doesn't match
    const std::pair<const char*, std::string> archives[] = {
        {"not a zip", "plain text"},
        {"empty file", ""},
        {"damaged entry", damaged},
    };
    for (const auto& [what, bytes] : archives) {
        SCOPED_TRACE(what);
        testing::write_file(temp.path / "release.zip", bytes);
        ProgramBytes program =
            collect_program(temp.path / "release.zip", "zumbra-launcher", 1 << 20);
        // Stops here if there is no error, since the next line looks into its text.
        ASSERT_TRUE(program.error.has_value());
        EXPECT_FALSE(program.error->empty());
        // Bytes read before the damage was noticed must not be handed out, or a caller could take
        // them for a program.
        EXPECT_TRUE(program.bytes.empty());
    }
    EXPECT_TRUE(collect_program(temp.path / "missing.zip", "x", 1 << 20).error.has_value());
}

}  // namespace
}  // namespace zumbra
