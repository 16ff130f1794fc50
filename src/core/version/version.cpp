/*
 * Turns each dotted text into a vector of numbers, pads the shorter vector with zeros and lets the
 * first unequal pair decide. The signed and unsigned orderings share this path and differ only in
 * the reader passed to the splitter.
 */
#include "core/version/version.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

namespace zumbra {
namespace {

// Reads a field whole as T, else 0.
template <typename T>
T field_value(std::string_view field) {
    T value = 0;
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    // The end check makes "10b" count as 0 rather than 10, since from_chars stops happily at the
    // first non-digit.
    return ec == std::errc() && end == field.data() + field.size() ? value : 0;
}

template <typename T>
std::vector<T> fields(std::string_view version, T (*read)(std::string_view)) {
    std::vector<T> out;
    for (;;) {
        auto dot = version.find('.');
        out.push_back(read(version.substr(0, dot)));
        if (dot == std::string_view::npos) return out;
        version.remove_prefix(dot + 1);
    }
}

std::int64_t signed_field(std::string_view field) {
    // from_chars accepts a leading minus for signed types but no plus.
    if (!field.empty() && field.front() == '+') field.remove_prefix(1);
    return field_value<std::int64_t>(field);
}

std::uint64_t unsigned_field(std::string_view field) {
    return field_value<std::uint64_t>(field);
}

template <typename T>
bool newer(std::vector<T> x, std::vector<T> y) {
    std::size_t n = std::max(x.size(), y.size());
    // Padding makes "3.1" and "3.1.0" equal, so neither is newer.
    x.resize(n, 0);
    y.resize(n, 0);
    for (std::size_t i = 0; i < n; ++i)
        if (x[i] != y[i]) return x[i] > y[i];
    return false;
}

}  // namespace

bool version_newer_signed_fields(std::string_view a, std::string_view b) {
    return newer(fields(a, &signed_field), fields(b, &signed_field));
}

bool version_newer_unsigned_fields(std::string_view a, std::string_view b) {
    return newer(fields(a, &unsigned_field), fields(b, &unsigned_field));
}

}  // namespace zumbra
