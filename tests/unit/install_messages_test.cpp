// The player's sentence for every way a download or an install can fail, word for word.
#include <gtest/gtest.h>

#include "main/install/install_messages.h"

namespace zumbra {
namespace {

// Each row pairs a failure with the exact sentence that install_error_text must give. Two
// sentences carry a value from the failure itself: the NotStarted row repeats its detail text in
// the parentheses, and the HttpStatus row shows its 404.
TEST(InstallMessages, EveryFailureHasItsSentence) {
    struct Case {
        InstallFailure failure;
        const char* text;
    };
    // Some failures share a sentence on purpose of these rows: SaveFailed reads like NoRoom, and
    // TooLarge like DigestMismatch. Changing one of a pair means deciding about the other row too.
    const Case cases[] = {
        {{InstallError::Download, {DownloadError::NotStarted, "Could not connect to server"}},
         "The download couldn't start (Could not connect to server)."},
        {{InstallError::Download, {DownloadError::HttpStatus, "", 404}},
         "The download failed (HTTP 404). Check your internet and try again."},
        {{InstallError::Download, {DownloadError::SaveFailed}},
         "Couldn't save the download (is there enough space?)."},
        {{InstallError::Download, {DownloadError::Stopped}},
         "The download stopped. Check your internet and try again."},
        {{InstallError::Download, {DownloadError::TooLarge}},
         "The download was damaged. Click to try again."},
        {{InstallError::NoRoom}, "Couldn't save the download (is there enough space?)."},
        {{InstallError::DigestMismatch}, "The download was damaged. Click to try again."},
        {{InstallError::WriteFailed}, "Couldn't write the game files (is there enough space?)."},
        {{InstallError::OpenFailed}, "The download couldn't be opened."},
        {{InstallError::EntryDamaged}, "The download is damaged."},
        {{InstallError::ProgramMissing},
         "The download is missing the game's program, so the installed game was kept."},
        {{InstallError::SwapFailed}, "Couldn't finish installing. Is the game still open?"},
        {{InstallError::MarkerFailed}, "Couldn't finish installing."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(install_error_text(c.failure), c.text);
        // A failed download must read the same whether it is reported as an install failure or
        // straight from the download, so these rows go through both functions.
        if (c.failure.code == InstallError::Download) {
            EXPECT_EQ(download_error_text(c.failure.download), c.text);
        }
    }
}

}  // namespace
}  // namespace zumbra
