// The request path every request of the development web service takes: the request log,
// installed faults, the control interface for tests (/_control/...), the echo endpoints
// (/_echo/...), the published content, and the account API, which runs on an inner server
// that this one forwards /v1/ requests to.
//
// Control (loopback peers only, JSON in and out; faults and the log leave /_control/ alone):
//   POST /_control/publish   {"game","version"}          build and offer a version
//                            [,"padding_mb":N | ,"archive":"/abs/path.zip"]  a big one, from disk
//   POST /_control/publish-launcher {"version"}          offer a launcher release (the next
//                            [,"program":"/abs/path" | ,"archive":"/abs/path.zip"]  launcher
//                            [,"entry":NAME] [,"sha256":TEXT]  build unless told otherwise;
//                                                    entry "zumbra-launcher", for Windows games
//                                                    "ZumbraLauncher.exe")
//   POST /_control/manifest  {"game","json"|"raw"}       serve this document instead
//   POST /_control/news      {"game","json"|"raw"}       likewise for the feed
//   POST /_control/fault     {"path", Fault fields...}   fault that exact path ("clear": true drops
//   it) POST /_control/reset                                 no faults, empty log, default content
//   GET  /_control/requests                              the request log, oldest first
//   POST /_control/requests/clear
//   POST /_control/ban       {"name","reason"}           reason "" lifts the ban
//
// Signed manifests (--sign-key): each manifest gains "signed_at" (when the content last changed
// through /_control/, or the start) and "expires" (a day later), and "<manifest path>.sig"
// answers its signature; an override set with /_control/manifest is signed as it is. Faults for
// them: "bad_signature" on a .sig path flips a byte of the signature; "expired" and
// "replay_older" on a manifest path serve it (and its .sig, which follows them) with "expires"
// in the past, or with "signed_at" a day before the real one. Leave "times" off these: the
// manifest and its .sig are two requests.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounts.h"
#include "common/signing.h"
#include "content.h"

namespace zumbra::devserver {

// How requests for one path go wrong; fields combine.
struct Fault {
    std::optional<int> status;                   // reply with this status
    bool html = false;                           // reply with an HTML page
    int delay_ms = 0;                            // wait before answering
    bool stall = false;                          // send headers and part of the body, then nothing
    bool hang = false;                           // answer nothing at all, not even headers
    int trickle_ms = 0;                          // wait this long before each piece of the body
    std::optional<std::uint64_t> trickle_bytes;  // trickled pieces of this size (default 4096)
    std::optional<std::uint64_t> drop_after;     // close after this many body bytes
    bool no_content_length = false;              // chunked body, no Content-Length
    std::optional<std::uint64_t> body_bytes;     // a body of this many bytes instead
    std::optional<std::uint64_t> nested;         // a JSON body of this many nested arrays instead
    std::optional<std::uint64_t> pad_to;         // the real body, zero bytes added up to this size
    bool wrong_digest = false;                   // manifest: wrong "sha256"; build: corrupted bytes
    std::optional<std::string> location;         // redirect there (status 307 unless "status" says)
    std::optional<int> times;                    // requests left; unlimited when empty
    bool ignore_range = false;                   // answer a range request with the whole body (200)
    // Close the connection once the client has taken no body bytes for this long (a server's
    // send time-out): 0 waits as long as httplib does.
    int idle_limit_ms = 0;
    bool change_file = false;    // another ETag: the file was replaced under the same address
    bool bad_signature = false;  // .sig: one byte of the signature flipped
    bool expired = false;        // manifest: signed, but "expires" has passed
    bool replay_older = false;   // manifest: signed a day before the real one
};

struct Service {
    std::mutex mutex;  // guards content, faults and requests
    Content content;
    std::filesystem::path site_dir;  // canonical; its files go out in place of generated content
    std::map<std::string, Fault> faults;   // by exact URL path
    std::vector<nlohmann::json> requests;  // oldest first
    PictureCache pictures;
    std::shared_ptr<AccountStore> accounts;
    int accounts_port = 0;                         // the inner account server on 127.0.0.1
    std::atomic<bool> stopping{false};             // set on shutdown: stalls and delays give up
    std::optional<tools::SigningKey> signing_key;  // --sign-key: manifests go out signed
    std::atomic<std::int64_t> signed_at{0};        // the manifests' "signed_at" (Unix seconds)
};

// Routes every method and path of server through service.
void install_routes(httplib::Server& server, Service& service);
// Reads a fault from its control JSON; throws std::invalid_argument naming a bad field.
Fault parse_fault(const nlohmann::json& fields);
// True for 127.0.0.0/8, ::1 and IPv4-mapped 127.x addresses (host names aren't resolved).
bool is_loopback_address(const std::string& address);

}  // namespace zumbra::devserver
