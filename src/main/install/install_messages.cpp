/*
 * Turns a failure code into the one sentence the player reads. An install that failed while
 * downloading carries a DownloadFailure, which install_error_text passes on to
 * download_error_text. Neither switch has a default, so a compiler that warns about unhandled enum
 * values can point out a new code; the return after each switch answers for a value that matches
 * no case.
 */
#include "main/install/install_messages.h"

namespace zumbra {
namespace {

const char* const kSaveFailed = "Couldn't save the download (is there enough space?).";
// Shared by TooLarge and DigestMismatch, so too many bytes and a wrong digest read the same.
const char* const kDamaged = "The download was damaged. Click to try again.";
const char* const kWriteFailed = "Couldn't write the game files (is there enough space?).";

}  // namespace

std::string download_error_text(const DownloadFailure& failure) {
    switch (failure.code) {
        case DownloadError::NotStarted:
            return "The download couldn't start (" + failure.transport_error + ").";
        case DownloadError::HttpStatus:
            // A status of 404 gives "The download failed (HTTP 404). Check your internet and try
            // again."
            return "The download failed (HTTP " + std::to_string(failure.http_status) +
                   "). Check your internet and try again.";
        case DownloadError::SaveFailed:
            return kSaveFailed;
        case DownloadError::Stopped:
        // Installs start over instead, so a refused resume only words like a broken transfer.
        case DownloadError::ResumeRefused:
            return "The download stopped. Check your internet and try again.";
        case DownloadError::TooLarge:
            return kDamaged;
    }
    return kSaveFailed;
}

std::string install_error_text(const InstallFailure& failure) {
    switch (failure.code) {
        case InstallError::Download:
            return download_error_text(failure.download);
        case InstallError::NoRoom:
            return kSaveFailed;
        case InstallError::DigestMismatch:
            return kDamaged;
        // start_install also reports an exception from the install with this code, so running out
        // of memory reads as a failed write.
        case InstallError::WriteFailed:
            return kWriteFailed;
        case InstallError::OpenFailed:
            return "The download couldn't be opened.";
        case InstallError::EntryDamaged:
            return "The download is damaged.";
        case InstallError::ProgramMissing:
            return "The download is missing the game's program, so the installed game was kept.";
        case InstallError::SwapFailed:
            return "Couldn't finish installing. Is the game still open?";
        case InstallError::MarkerFailed:
            return "Couldn't finish installing.";
    }
    return kWriteFailed;
}

}  // namespace zumbra
