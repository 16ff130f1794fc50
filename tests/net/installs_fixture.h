// The fixture of the install tests (install_test.cpp, and install_linux_test.cpp for the cases
// that need Linux): the development web service, a private data folder and kestro's builds.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/install/install.h"
#include "core/locations/locations.h"
#include "core/net/fetch_json.h"
#include "main/install/install_game.h"
#include "support/devserver.h"
#include "support/temp_dir.h"

namespace zumbra::install_tests {

using nlohmann::json;
using testing::ScopedAppData;
namespace fs = std::filesystem;

// Gives the install tests a development web service, reset before each test, and a data folder of
// their own. A manifest fetched from the service is turned into an install job, run_install
// carries it out, and the result is checked against the installed version, the service's request
// log and the names left in the data folder.
inline InstallFailure download_failed(DownloadError code, std::uint16_t status = 0) {
    return {InstallError::Download, {code, "", status}};
}

struct Installs : testing::DevServerSuite {
    ScopedAppData appdata;
    void SetUp() override { server->control("reset"); }

    json manifest(const char* path = "/launcher/latest.json") const {
        // A failed fetch becomes a null json rather than an error here. Handing that to job_for
        // throws, as value() works only on objects.
        return fetch_json(server->base_url() + path).value_or(json());
    }
    static InstallJob job_for(const std::string& game, const json& m) {
        return InstallJob{game,
                          m.value("url", ""),
                          m.value("sha256", ""),
                          m.value("game", ""),
                          m.value("exe", ""),
                          m.value("size", std::uint64_t{0})};
    }
    std::string path_of(const json& m) const {
        // The prefix is cut by length without being compared, so the url must start with the
        // service's base address. What remains is the form the request log uses for its paths.
        return m["url"].get<std::string>().substr(server->base_url().size());
    }
    std::size_t requests_for(const std::string& path) const {
        json log = server->requests();
        return static_cast<std::size_t>(std::count_if(
            log.begin(), log.end(), [&](const json& r) { return r["path"] == path; }));
    }
    // Installs kestro's current build and checks it arrived whole.
    void install_kestro() {
        // A failed ASSERT leaves this helper only, so the calling test carries on after it.
        ASSERT_EQ(run_install(job_for("kestro", manifest()), nullptr), std::nullopt);
        ASSERT_EQ(read_installed_version("kestro", "ZumbraKestro.exe"), manifest()["game"]);
    }
    static std::vector<std::string> leftovers() {
        std::vector<std::string> names;
        // Only the top level is listed, so a whole installed tree counts as one name. The order of
        // a directory listing is unspecified, hence the sort before comparing.
        for (const auto& entry : fs::directory_iterator(data_dir()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

}  // namespace zumbra::install_tests
