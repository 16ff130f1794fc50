// Build-time helper: turns the launcher's 256 x 256 picture into the Windows programs' icon
// file, with every size the shell asks for resampled here rather than by the shell at run time
// (which scales a single large image with a poor filter).
//
//   zumbra-icon <output.ico> <input picture>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/image/image.h"
#include "icon_file.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <output.ico> <input picture>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path output = argv[1];
    const std::filesystem::path input = argv[2];

    std::ifstream in(input, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        std::fprintf(stderr, "zumbra-icon: cannot read %s\n", input.string().c_str());
        return 1;
    }
    auto picture = zumbra::decode_image(bytes);
    if (!picture) {
        std::fprintf(stderr, "zumbra-icon: %s is not a picture\n", input.string().c_str());
        return 1;
    }
    static constexpr std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const bool is_png =
        bytes.size() > sizeof kPngSignature &&
        std::equal(std::begin(kPngSignature), std::end(kPngSignature), bytes.begin());
    auto icon =
        zumbra::assets::make_icon_file(*picture, zumbra::assets::kIconSizes,
                                       is_png ? std::span(bytes) : std::span<const std::uint8_t>());
    if (!icon) {
        std::fprintf(stderr, "zumbra-icon: cannot make an icon of %s\n", input.string().c_str());
        return 1;
    }

    // Written next to the target and renamed, so an interrupted build never leaves a truncated
    // icon that looks up to date.
    std::filesystem::path partial = output;
    partial += ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(icon->data()),
                  static_cast<std::streamsize>(icon->size()));
        out.flush();
        if (!out) {
            std::fprintf(stderr, "zumbra-icon: cannot write %s\n", partial.string().c_str());
            return 1;
        }
    }
    std::error_code error;
    std::filesystem::rename(partial, output, error);
    if (error) {
        std::fprintf(stderr, "zumbra-icon: cannot write %s: %s\n", output.string().c_str(),
                     error.message().c_str());
        return 1;
    }
    return 0;
}
