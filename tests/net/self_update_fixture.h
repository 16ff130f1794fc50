// The fixture of the self-update tests (self_update_test.cpp, and self_update_linux_test.cpp for
// the cases that need Linux): releases served by the development web service, a stand-in
// "running program" in a temporary folder, and recorded process effects.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/text/path_text.h"
#include "main/app/channel.h"
#include "main/app/effects.h"
#include "main/selfupdate/self_update.h"
#include "support/devserver.h"
#include "support/os_support.h"
#include "support/temp_dir.h"
#include "support/test_app.h"
#include "support/zip_files.h"

namespace zumbra::self_update_tests {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_file;
using testing::write_file;

inline const std::string kOldProgram = "the running launcher";

struct SelfUpdate : testing::DevServerSuite {
    testing::TempDir temp;
    fs::path program = temp.path / "bin" / "zumbra-launcher";
    fs::path archive = temp.path / "data" / "launcher_update.zip";
    std::shared_ptr<testing::EffectLog> log = std::make_shared<testing::EffectLog>();
    std::pair<MessageSender, MessageReceiver> channel = make_channel<WorkerMessage>();

    void SetUp() override {
        server->control("reset");
        fs::remove_all(program.parent_path());
        fs::remove_all(archive.parent_path());
        fs::create_directories(archive.parent_path());
        write_file(program, kOldProgram);
        fs::permissions(program, fs::perms(0750));
    }
    // Publishes a release holding the entries; "sha256" in `extra` replaces the real digest.
    json publish(const std::vector<testing::ZipEntry>& entries, json extra = json::object()) {
        fs::path release = temp.path / "release.zip";
        write_file(release, testing::zip_bytes(entries, temp.path / "scratch.zip"));
        json body = {{"version", "3.1.3"}, {"archive", testing::service_path(release)}};
        body.update(extra);
        return server->control("publish-launcher", body);
    }
    SelfUpdateJob job(const json& manifest) {
        SelfUpdateJob j{channel.first,
                        manifest["launcher_url"].get<std::string>(),
                        manifest["launcher_sha256"].get<std::string>(),
                        make_ui_context({}),
                        archive,
                        program,
                        {"--site=http://127.0.0.1:1"}};
        j.version = manifest["launcher"].get<std::string>();
        return j;
    }
    // The failure the worker reported last, whole.
    std::optional<SelfUpdateFailed> reported;
    // The failure text the worker reported, or nothing.
    std::optional<std::string> take_report() {
        reported.reset();
        while (auto message = channel.second.try_receive()) {
            auto* failed = std::get_if<SelfUpdateFailed>(&*message);
            EXPECT_TRUE(failed) << "only failures are reported";
            EXPECT_FALSE(reported) << "at most one report";
            if (failed) reported = std::move(*failed);
        }
        if (!reported) return std::nullopt;
        return reported->error;
    }
    std::optional<std::string> run(const SelfUpdateJob& job) {
        run_self_update(job, testing::recording_effects(log));
        return take_report();
    }
    // The program keeps its permission bits, where files carry them (not on Windows).
    bool mode_kept() const { return testing::unix_mode(program).value_or(0750) == 0750; }
    std::size_t archive_requests() const {
        std::size_t n = 0;
        for (const json& request : server->requests())
            if (request["path"].get<std::string>().starts_with("/builds/launcher-")) ++n;
        return n;
    }
};

}  // namespace zumbra::self_update_tests
