// The player's sentences for the ways a download or an install can fail.
#pragma once

#include <string>

#include "core/install/download.h"
#include "core/install/install.h"

namespace zumbra {

// One sentence per download failure; the transport's description or the HTTP status goes in
// where the sentence names it.
std::string download_error_text(const DownloadFailure& failure);
// One sentence per install failure; a failed download reads as download_error_text.
std::string install_error_text(const InstallFailure& failure);

}  // namespace zumbra
