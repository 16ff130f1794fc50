// Ordering dotted version texts such as "3.1.10". Install decisions never use an order (they
// compare texts for inequality); these serve the launcher's own update, the notifications and
// the banner, and the two differ in how a field is read.
#pragma once

#include <string_view>

namespace zumbra {

// a after b, each field read as a signed 64-bit number with an optional "+" or "-"; a field
// that doesn't read whole (empty, letters, spaces, overflow) and a missing field count as 0.
// The first differing field decides. Used for the self-update and the notifications.
bool version_newer_signed_fields(std::string_view a, std::string_view b);
// a after b, each field read as an unsigned 64-bit number with no sign at all, so "-1" and "+4"
// count as 0 while fields up to 2^64-1 keep their value; otherwise as above. Used for the
// banner that offers the download page.
bool version_newer_unsigned_fields(std::string_view a, std::string_view b);

}  // namespace zumbra
