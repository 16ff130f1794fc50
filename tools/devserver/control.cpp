/*
 * Takes the service's HTTP requests through one handler: control actions change the shared
 * Service, while other requests are logged, matched with a fault for their path, answered, and
 * sent. An answer is first built as a Reply value, and deliver alone turns it into an httplib
 * response, so a fault can still change status, headers or body before anything goes out.
 * service.mutex guards the request log, the faults and the content, and is released before delays,
 * stalls and sending. Bodies read from disk or shaped by a fault leave through callbacks that
 * httplib runs after the handler has returned, so their state lives in a shared Delivery.
 */
#include "control.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "core/json/json.h"
#include "core/text/base64.h"
#include "core/text/path_text.h"

namespace zumbra::devserver {
namespace {

using Clock = std::chrono::steady_clock;

// Wall-clock time, because signing times must mean something outside this process; waits use the
// steady Clock, which clock adjustments don't move.
std::int64_t unix_seconds_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Stalls end by themselves at the latest after this, so a forgotten client can't pin a
// worker for the rest of a long test run.
constexpr auto longest_stall = std::chrono::minutes(5);
// 1 GiB. Generated bodies are built whole in memory, so this also bounds what one request can
// allocate.
constexpr std::uint64_t largest_generated_body = 1ull << 30;
// The piece size a fault-shaped body starts with; a trickle replaces it with its own.
constexpr std::size_t piece_size = std::size_t{16} * 1024;
// Builds streamed from disk go out in larger pieces: fewer reads and sends for big installs.
constexpr std::size_t file_piece_size = std::size_t{256} * 1024;
// In MiB, so a publish can ask for at most 4 GiB of padding.
constexpr std::uint64_t largest_padding_mb = 4096;

// httplib adds these to the request headers itself; the log shows what the client sent.
bool is_pseudo_header(const std::string& name) {
    // forward_to_accounts relies on this too, so these names don't travel on as if the client had
    // sent them.
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
           name == "LOCAL_PORT";
}

std::string lower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 127 may be.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    // substr cuts at the end of the text, so a text shorter than the prefix compares unequal
    // instead of failing.
    return text.substr(0, prefix.size()) == prefix;
}

std::string dump(const nlohmann::json& value) {
    // Logged bodies and paths may hold bytes that aren't UTF-8. The default handler would throw on
    // them; this one writes the replacement character instead.
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

Reply json_reply(int status, const nlohmann::json& body) {
    // The braces fill Reply's fields by position: status, content type, body, headers, disk. A
    // field added or moved in Reply shifts the meaning here and in the other brace lists.
    return {status, "application/json", dump(body), {}, {}};
}

Reply error_reply(int status, const std::string& message) {
    return json_reply(status, {{"error", message}});
}

Reply html_reply(int status, std::string_view title) {
    std::string body = "<!DOCTYPE html>\n<html><head><title>" + std::string(title) +
                       "</title></head><body><h1>" + std::string(title) +
                       "</h1><p>Something in front of the service answered instead.</p>"
                       "</body></html>\n";
    return {status, "text/html; charset=utf-8", std::move(body), {}, {}};
}

// Statuses whose responses carry no body by definition.
bool is_bodiless(int status) {
    return status < 200 || status == 204 || status == 304;
}

// Accepts plain decimal digits over the whole text. "12a" stops early and is refused, as are "-1",
// "+5", an empty text and a number above 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// Sleeps in slices of at most 20 ms so that a shutdown is noticed soon: 50 ms becomes about 20, 20
// and 10. It doesn't tell which of the two ended the wait, so pump checks stopping again
// afterwards.
void wait_while_running(const Service& service, std::chrono::milliseconds how_long) {
    auto until = Clock::now() + how_long;
    while (!service.stopping && Clock::now() < until)
        std::this_thread::sleep_for(
            std::min<Clock::duration>(std::chrono::milliseconds(20), until - Clock::now()));
}

int port_of(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    // No port equals -1, so sockets of other families never match in find_connection_socket.
    return -1;
}

// The socket of the connection a request came on: httplib doesn't hand it to handlers, and a
// stall has to notice the client hanging up, which a write-readiness check can't.
int find_connection_socket(const httplib::Request& req) {
    // Tries the process's own descriptors, starting after the three standard streams. A connection
    // with a descriptor of 4096 or more isn't found, and callers must cope with -1.
    for (int fd = 3; fd < 4096; ++fd) {
        sockaddr_storage local{}, peer{};
        socklen_t local_size = sizeof local, peer_size = sizeof peer;
        // Fails for closed numbers and for descriptors that aren't sockets, which skips both.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) continue;
        if (port_of(local) != req.local_port) continue;
        // The listening socket shares the local port but has no peer, so it drops out here.
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) continue;
        if (port_of(peer) == req.remote_port) return fd;
    }
    return -1;
}

// Returns when the client hangs up, the service stops or the longest stall is over, looking again
// about every 50 ms. Without a socket (-1) the hang-up can't be seen and the other two end the
// wait.
void stall_until_client_leaves(const Service& service, int socket) {
    auto until = Clock::now() + longest_stall;
    while (!service.stopping && Clock::now() < until) {
        if (socket < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        // Readable data isn't asked for, so bytes the client still sends don't end the stall.
        // POLLRDHUP reports that it closed its sending side, and POLLNVAL that the descriptor is
        // no longer open.
        pollfd watch{socket, POLLRDHUP, 0};
        if (::poll(&watch, 1, 50) > 0 &&
            (watch.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)))
            return;
    }
}

// ---- request log ---------------------------------------------------------------------------

nlohmann::json log_entry(const httplib::Request& req) {
    nlohmann::json headers = nlohmann::json::object();
    for (const auto& [name, value] : req.headers) {
        if (is_pseudo_header(name)) continue;
        // Header names ignore case, so they are logged in lower case and repeats are joined:
        // "X-Tag: a" and "x-tag: b" become "x-tag": "a, b".
        std::string key = lower(name);
        if (headers.contains(key))
            headers[key] = headers[key].get<std::string>() + ", " + value;
        else
            headers[key] = value;
    }
    nlohmann::json params = nlohmann::json::object();
    // Keeps one value of a repeated parameter, the first met; the "query" text below still shows
    // them all.
    for (const auto& [name, value] : req.params)
        if (!params.contains(name)) params[name] = value;
    // target is the request line's raw text, so "query" keeps its percent-encoding, while path and
    // params are already decoded.
    std::size_t question = req.target.find('?');
    return {
        {"method", req.method},
        {"path", req.path},
        {"query", question == std::string::npos ? "" : req.target.substr(question + 1)},
        {"params", params},
        {"headers", headers},
        {"body", req.body},
    };
}

// ---- control -------------------------------------------------------------------------------

const nlohmann::json& required(const nlohmann::json& body, const char* key) {
    // The exception becomes a 400 in handle_control, as it does for the helpers below. The
    // returned reference points into body, which must outlive it.
    if (!body.is_object() || !body.contains(key))
        throw std::invalid_argument(std::string("missing \"") + key + "\"");
    return body.at(key);
}

std::string required_text(const nlohmann::json& body, const char* key) {
    const nlohmann::json& value = required(body, key);
    if (!value.is_string())
        throw std::invalid_argument(std::string("\"") + key + "\" must be text");
    return value.get<std::string>();
}

// Hands out a reference into service.content, so the caller must hold the mutex for as long as it
// uses the game.
GameState& required_game(Service& service, const nlohmann::json& body) {
    std::string id = required_text(body, "game");
    GameState* game = find_game_state(service.content, id);
    if (!game) throw std::invalid_argument("no game \"" + id + "\"");
    return *game;
}

// Both "json" (any value, served as its text) and "raw" (served verbatim) replace a document.
std::string replacement_document(const nlohmann::json& body) {
    // "json" wins when both are given. Its presence is what counts, so {"json": null} serves the
    // text null.
    if (body.is_object() && body.contains("json")) return body.at("json").dump(2);
    if (body.is_object() && body.contains("raw")) {
        if (!body.at("raw").is_string()) throw std::invalid_argument("\"raw\" must be text");
        return body.at("raw").get<std::string>();
    }
    throw std::invalid_argument("give \"json\" or \"raw\"");
}

// Runs one control action and returns its answer; bad input may also leave as an exception, which
// handle_control turns into a status.
Reply run_control(Service& service, std::string_view action, const httplib::Request& req) {
    // The one action read with GET, so it comes before the POST check. Another action sent with
    // GET gets a 405, even one whose name is unknown.
    if (action == "requests") {
        if (req.method != "GET") return error_reply(405, "use GET");
        // Held until the log is turned into text, because other workers append to it.
        std::lock_guard lock(service.mutex);
        return json_reply(200, nlohmann::json(service.requests));
    }
    if (req.method != "POST") return error_reply(405, "use POST");
    nlohmann::json body = nlohmann::json::object();
    // An empty body counts as {}, so "reset" and "requests/clear" can be posted without one.
    if (!req.body.empty()) {
        std::optional<nlohmann::json> parsed = parse_json(req.body);
        if (!parsed) return error_reply(400, "the body is not JSON (or is nested too deep)");
        body = std::move(*parsed);
    }
    // Handled before the lock is taken: it works on service.accounts and touches none of the state
    // the mutex guards here.
    if (action == "ban") {
        std::string name = required_text(body, "name");
        std::string reason = body.contains("reason") ? required_text(body, "reason") : "";
        if (!set_ban(*service.accounts, name, reason)) return error_reply(404, "no such account");
        return json_reply(200, {{"ok", true}});
    }
    // Held to the end of the action, packing a build included. Ordinary requests take the same
    // mutex to log themselves, so they wait until a publish is done and never see it half made.
    std::lock_guard lock(service.mutex);
    if (action == "publish") {
        GameState& game = required_game(service, body);
        PublishOptions options;
        if (body.contains("archive"))
            options.archive = path_from_text(required_text(body, "archive"));
        if (body.contains("padding_mb")) {
            const nlohmann::json& value = body.at("padding_mb");
            // The type is checked before the value is read: -1, 1.5 and "5" aren't unsigned
            // numbers and are refused here.
            if (!value.is_number_unsigned() || value.get<std::uint64_t>() > largest_padding_mb)
                throw std::invalid_argument("\"padding_mb\" must be a whole number up to " +
                                            std::to_string(largest_padding_mb));
            options.padding_mb = value.get<std::uint64_t>();
        }
        if (body.contains("padding_seed")) {
            if (!body.at("padding_seed").is_number_unsigned())
                throw std::invalid_argument("\"padding_seed\" must be a whole number");
            options.padding_seed = body.at("padding_seed").get<std::uint64_t>();
        }
        if (body.contains("pieces")) {
            if (!body.at("pieces").is_boolean())
                throw std::invalid_argument("\"pieces\" must be true or false");
            options.pieces = body.at("pieces").get<bool>();
        }
        // Arguments are evaluated before the call, so a missing version throws before anything is
        // built.
        return json_reply(
            200, publish_build(service.content, game, required_text(body, "version"), options));
    }
    if (action == "publish-launcher") {
        // Fields that aren't given stay nullopt, which lets publish_launcher choose its defaults.
        LauncherRelease release;
        if (body.contains("program"))
            release.program = path_from_text(required_text(body, "program"));
        if (body.contains("archive"))
            release.archive = path_from_text(required_text(body, "archive"));
        if (body.contains("entry")) release.entry = required_text(body, "entry");
        if (body.contains("sha256")) release.sha256 = required_text(body, "sha256");
        return json_reply(
            200, publish_launcher(service.content, required_text(body, "version"), release));
    }
    if (action == "manifest") {
        GameState& game = required_game(service, body);
        // The replacement is made first, so a bad document throws and leaves the earlier override
        // in place.
        game.manifest_override = replacement_document(body);
        return json_reply(200, {{"ok", true}});
    }
    if (action == "news") {
        GameState& game = required_game(service, body);
        game.news_override = replacement_document(body);
        return json_reply(200, {{"ok", true}});
    }
    if (action == "fault") {
        std::string path = required_text(body, "path");
        // Faults are looked up by the exact request path without its query, so "/a?x=1" as a path
        // here would not match a request for /a.
        if (!starts_with(path, "/")) throw std::invalid_argument("\"path\" must start with /");
        // A "clear" that isn't a boolean makes value() throw, which ends as a 400. Clearing a path
        // that has no fault still answers ok.
        if (body.value("clear", false)) {
            service.faults.erase(path);
        } else {
            nlohmann::json fields = body;
            // parse_fault refuses names it doesn't know, and "path" isn't part of the fault.
            fields.erase("path");
            // The right side is evaluated first, so a refused fault adds no entry and leaves an
            // earlier one for this path as it was.
            service.faults[path] = parse_fault(fields);
        }
        return json_reply(200, {{"ok", true}});
    }
    if (action == "reset") {
        // Faults, log and content start afresh; bans belong to the accounts and aren't lifted
        // here.
        service.faults.clear();
        service.requests.clear();
        reset_content(service.content);
        return json_reply(200, {{"ok", true}});
    }
    if (action == "requests/clear") {
        service.requests.clear();
        return json_reply(200, {{"ok", true}});
    }
    return error_reply(404, "no control action \"" + std::string(action) + "\"");
}

// ---- signed manifests ----------------------------------------------------------------------

constexpr std::int64_t day_seconds = 24 * 60 * 60;

// A manifest as it goes out when the service signs: an override as it is, else the generated
// document with its signing times, shaped by its path's "expired" or "replay_older" fault (read,
// not taken, so its .sig follows it). Called with the mutex held.
std::string signed_manifest_text(const Service& service, const GameState& game) {
    // Neither signing times nor the two faults touch an override, yet its ".sig" still signs
    // exactly this text.
    if (game.manifest_override) return *game.manifest_override;
    nlohmann::json document = manifest_json(service.content, game);
    // Taken from the service, not from the clock, so a manifest and its ".sig" fetched moments
    // apart are made from the same bytes while the content and faults stay the same.
    std::int64_t signed_at = service.signed_at;
    std::int64_t expires = signed_at + day_seconds;
    // Looked up by the manifest's path even when the ".sig" is being answered. With signed_at
    // 1000000, expires is 1086400. "replay_older" moves signed_at to 913600 and keeps expires;
    // "expired" sets expires to 999999. With both, expires follows the moved time and becomes
    // 913599, so the order of the two lines matters.
    if (auto fault = service.faults.find(game.manifest_path); fault != service.faults.end()) {
        if (fault->second.replay_older) signed_at -= day_seconds;
        if (fault->second.expired) expires = signed_at - 1;
    }
    document["signed_at"] = signed_at;
    document["expires"] = expires;
    return document.dump(2);
}

// With --sign-key, the answer for a manifest path or its ".sig"; nothing for any other path.
// Called with the mutex held.
std::optional<Reply> signed_content(const Service& service, std::string_view path) {
    // Without a key the manifest falls through to serve_content, which answers it unsigned.
    if (!service.signing_key) return std::nullopt;
    bool signature = path.ends_with(".sig");
    // Drops the four characters of ".sig", so one loop finds the game for both kinds of path.
    std::string_view manifest_path = signature ? path.substr(0, path.size() - 4) : path;
    for (const GameState& game : service.content.games) {
        if (game.manifest_path != manifest_path) continue;
        std::string text = signed_manifest_text(service, game);
        if (!signature) return Reply{200, "application/json", std::move(text), {}, {}};
        return Reply{200, "text/plain", tools::signature_line(*service.signing_key, text), {}, {}};
    }
    return std::nullopt;
}

// Keeps the form, breaks the signature: still one line of base64 of 64 bytes.
void flip_signature(Reply& reply) {
    // Views reply.body, so it must not be used once the body is replaced below. The newline comes
    // off because it isn't part of the base64.
    std::string_view line = reply.body;
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (auto bytes = base64_decode(line); bytes && !bytes->empty()) {
        (*bytes)[0] ^= 0x01;
        reply.body = base64_encode(*bytes) + "\n";
    } else if (!reply.body.empty()) {
        // The body wasn't base64, so one bit of its first character changes instead. An empty body
        // stays as it is.
        reply.body[0] = static_cast<char>(reply.body[0] ^ 0x01);
    }
}

Reply handle_control(Service& service, const httplib::Request& req) {
    // Checked before the action runs, so a refused request changes nothing.
    if (!is_loopback_address(req.remote_addr))
        return error_reply(403, "control is only accepted from loopback addresses");
    // handle has already matched the prefix. "/_control/requests/clear" leaves "requests/clear".
    std::string_view action =
        std::string_view(req.path).substr(std::string_view("/_control/").size());
    try {
        Reply reply = run_control(service, action, req);
        // Changed content is signed anew, so it is never older than what it replaces.
        static constexpr std::string_view changes[] = {"publish", "publish-launcher", "manifest",
                                                       "reset"};
        // Failed actions don't move the signing time. "news" isn't listed because only manifests
        // are signed, nor is "fault", whose effect on the times is worked out when a manifest is
        // read.
        if (reply.status == 200 &&
            std::find(std::begin(changes), std::end(changes), action) != std::end(changes))
            service.signed_at = unix_seconds_now();
        return reply;
    } catch (const std::invalid_argument& e) {
        return error_reply(400, e.what());
    } catch (const nlohmann::json::exception& e) {
        return error_reply(400, e.what());
    } catch (const std::exception& e) {
        return error_reply(500, e.what());
    }
}

// ---- ordinary requests ---------------------------------------------------------------------

std::optional<Reply> echo_reply(std::string_view path) {
    // The number must fill the rest of the path: "/_echo/status/404/x" is refused with a 400.
    auto number_after = [&](std::string_view prefix) -> std::optional<std::uint64_t> {
        if (!starts_with(path, prefix)) return std::nullopt;
        return parse_number(path.substr(prefix.size()));
    };
    if (starts_with(path, "/_echo/status/")) {
        auto status = number_after("/_echo/status/");
        if (!status || *status < 200 || *status > 599) return error_reply(400, "status 200-599");
        int code = static_cast<int>(*status);
        return json_reply(code, {{"status", code}});
    }
    if (starts_with(path, "/_echo/big/")) {
        auto size = number_after("/_echo/big/");
        if (!size || *size < 2 || *size > largest_generated_body)
            return error_reply(400, "size 2 to 1 GiB");
        // The two quotes count towards the size, so 10 gives eight letters in quotes, and 2, the
        // least allowed, gives an empty JSON string.
        return Reply{200, "application/json", "\"" + std::string(*size - 2, 'a') + "\"", {}, {}};
    }
    if (starts_with(path, "/_echo/error/")) {
        // Any path may follow the size, so an API base can point here.
        std::string_view rest = path.substr(std::string_view("/_echo/error/").size());
        // Without a slash find returns npos and the whole rest is taken.
        // "/_echo/error/100/v1/login" gives 100.
        auto size = parse_number(rest.substr(0, rest.find('/')));
        if (!size || *size > largest_generated_body) return error_reply(400, "size up to 1 GiB");
        static constexpr std::string_view kLine = "Wrong name or password.\n";
        std::string error;
        // The size is that of the message before JSON escaping; the body comes out longer. The
        // last repeat is cut to fit: with 30, the 24-character line is followed by its first 6
        // characters.
        error.reserve(*size);
        while (error.size() < *size) error += kLine.substr(0, *size - error.size());
        return json_reply(401, {{"error", std::move(error)}});
    }
    if (starts_with(path, "/_echo/html/")) {
        auto status = number_after("/_echo/html/");
        if (!status || *status < 200 || *status > 599) return error_reply(400, "status 200-599");
        return html_reply(static_cast<int>(*status), "Status " + std::to_string(*status));
    }
    return std::nullopt;
}

// Headers about the framing or encoding of one connection. httplib frames each side anew, and a
// copied length or encoding could contradict the body it sends. Content-Type is listed because
// both directions carry it separately.
bool is_hop_header(const std::string& name) {
    std::string key = lower(name);
    return key == "content-length" || key == "transfer-encoding" || key == "connection" ||
           key == "keep-alive" || key == "accept-encoding" || key == "content-encoding" ||
           key == "content-type";
}

Reply forward_to_accounts(const Service& service, const httplib::Request& req) {
    httplib::Client client("127.0.0.1", service.accounts_port);
    // The target is still encoded as the client sent it; encoding it again would turn "%20" into
    // "%2520".
    client.set_url_encode(false);
    client.set_keep_alive(false);
    client.set_read_timeout(60, 0);
    httplib::Request inner;
    inner.method = req.method;
    // target carries the query as well, which path lacks.
    inner.path = req.target.empty() ? req.path : req.target;
    // Content-Type is let through here, since the account service needs it to read the body. The
    // answer's own travels in Reply::content_type.
    for (const auto& [name, value] : req.headers)
        if (!is_pseudo_header(name) && (!is_hop_header(name) || lower(name) == "content-type"))
            inner.headers.emplace(name, value);
    inner.body = req.body;
    httplib::Result result = client.send(inner);
    if (!result) return error_reply(502, "the account service did not answer");
    Reply reply{result->status, result->get_header_value("Content-Type"), result->body, {}, {}};
    // Appended one by one, so a header that occurs several times keeps all its values.
    for (const auto& [name, value] : result->headers)
        if (!is_hop_header(name)) reply.headers.emplace_back(name, value);
    return reply;
}

// The first source that knows the path answers, so a file in the site folder takes the place of a
// picture or generated content at the same path. The method is judged after the path is found: a
// POST to a known page is a 405, to an unknown one a 404.
Reply real_reply(Service& service, const httplib::Request& req) {
    if (auto echo = echo_reply(req.path)) return *echo;
    if (starts_with(req.path, "/v1/")) return forward_to_accounts(service, req);
    bool reading = req.method == "GET" || req.method == "HEAD";
    if (!service.site_dir.empty())
        if (auto file = serve_site_file(service.site_dir, req.path))
            return reading ? *file : error_reply(405, "use GET");
    if (auto picture = serve_picture(service.pictures, req.path))
        return reading ? *picture : error_reply(405, "use GET");
    {
        // Taken only now, so a slow account service or the drawing of a picture doesn't hold up
        // other requests.
        std::lock_guard lock(service.mutex);
        // Must come before serve_content, which would answer a manifest path without its signing
        // times.
        if (auto content = signed_content(service, req.path))
            return reading ? *content : error_reply(405, "use GET");
        if (auto content = serve_content(service.content, req.path))
            return reading ? *content : error_reply(405, "use GET");
    }
    return json_reply(404, {{"error", "not found"}, {"path", req.path}});
}

// When several replacements are set, the first one checked wins: location, nested, body_bytes,
// html, then status alone.
Reply fault_reply(const Fault& fault) {
    if (fault.location) {
        // 307 makes a client repeat the request with the same method and body.
        int status = fault.status.value_or(307);
        return {status,
                "application/json",
                dump({{"redirect", *fault.location}}),
                {{"Location", *fault.location}},
                {}};
    }
    if (fault.nested) {
        // With 3 the body is "[[[]]]": valid JSON whose depth is the number given.
        std::string body(*fault.nested, '[');
        body.append(*fault.nested, ']');
        return {fault.status.value_or(200), "application/json", std::move(body), {}, {}};
    }
    if (fault.body_bytes)
        return {fault.status.value_or(200),
                "application/octet-stream",
                std::string(*fault.body_bytes, 'x'),
                {},
                {}};
    if (fault.html) return html_reply(fault.status.value_or(200), "Service unavailable");
    // status is set here: handle calls this when at least one replacement is, and the others have
    // returned above.
    return json_reply(*fault.status, {{"error", "injected fault"}, {"status", *fault.status}});
}

// Keeps the size, changes the content: only the digest check can catch it.
void spoil(Service& service, const httplib::Request& req, Reply& reply) {
    bool manifest;
    {
        // Needed for the lookup alone; parsing and hashing run without the lock.
        std::lock_guard lock(service.mutex);
        manifest = is_manifest_path(service.content, req.path);
    }
    if (manifest) {
        std::optional<nlohmann::json> document = parse_json(reply.body);
        // The new value is a real digest of other bytes, so it has the right form and fails only
        // on comparison. A manifest that isn't a JSON object or has no "sha256" goes out
        // unchanged.
        if (document && document->is_object() && document->contains("sha256")) {
            (*document)["sha256"] = sha256_hex("not the published build");
            reply.body = dump(*document);
        }
        return;
    }
    if (reply.disk.file) {
        DiskBody& disk = reply.disk;
        // Just marks a range; BodySource::read flips those bytes in its buffer and the file stays
        // untouched. A 100-byte file gets 16 bytes spoiled from 50, a 10-byte file the last 5.
        disk.spoil_at = disk.file->size / 2;
        disk.spoil_length = std::min<std::uint64_t>(16, disk.file->size - disk.spoil_at);
        return;
    }
    std::size_t middle = reply.body.size() / 2;
    // XOR with a value other than zero changes each byte it touches, and an empty body has none to
    // touch.
    for (std::size_t i = middle; i < std::min(reply.body.size(), middle + 16); ++i)
        reply.body[i] = static_cast<char>(reply.body[i] ^ 0x5a);
}

// A range request with If-Range gets its range only while the file is still the one named
// there (RFC 9110 13.1.5): otherwise the whole body goes out, as a 200.
bool range_still_valid(const httplib::Request& req, const Reply& reply) {
    if (req.ranges.empty() || !req.has_header("If-Range")) return true;
    const std::string condition = req.get_header_value("If-Range");
    // The tags must be identical. A weak tag ("W/...") never counts, a date can't equal a tag, and
    // an answer without an ETag fails below, so these all get the whole body.
    for (const auto& [name, value] : reply.headers)
        if (name == "ETag") return !condition.starts_with("W/") && condition == value;
    return false;
}

// The caller holds the mutex. The fault is copied before the stored one is counted down: with
// "times" 2 the first request leaves 1, the second reaches 0 and erases the entry but still gets
// its copy. Without "times" it stays until cleared.
std::optional<Fault> take_fault(Service& service, const std::string& path) {
    auto found = service.faults.find(path);
    if (found == service.faults.end()) return std::nullopt;
    Fault fault = found->second;
    if (found->second.times && --*found->second.times <= 0) service.faults.erase(found);
    return fault;
}

// Where a body's bytes come from: the reply's text, or its file read piece by piece.
struct BodySource {
    std::string text;
    DiskBody disk;
    std::vector<char> scratch;  // the last piece read from the file

    std::uint64_t size() const { return disk.file ? disk.file->size : text.size(); }
    // Up to n bytes at offset; empty when the file can't be read.
    std::string_view read(std::uint64_t offset, std::size_t n) {
        // The offset must not lie past the end of the text, or substr throws.
        if (!disk.file) return std::string_view(text).substr(offset, n);
        // The returned view points into this buffer and lasts until the next read.
        scratch.resize(n);
        std::size_t got = 0;
        while (got < n) {
            // pread names its offset and leaves the file position alone. It may return less than
            // asked, hence the loop; an error or a file that has become shorter gives an empty
            // view, and the sender gives up.
            ssize_t r = ::pread(disk.file->fd, scratch.data() + got, n - got,
                                static_cast<off_t>(offset + got));
            if (r <= 0) return {};
            got += static_cast<std::size_t>(r);
        }
        // Flips the part of this piece that overlaps the spoiled range. For a range of 16 bytes at
        // 100, an 8-byte piece read at 96 has bytes 4 to 7 changed, and the next one, at 104, all
        // 8. With no range, to never passes from.
        std::uint64_t from = std::max(offset, disk.spoil_at);
        std::uint64_t to = std::min(offset + n, disk.spoil_at + disk.spoil_length);
        for (std::uint64_t i = from; i < to; ++i) scratch[i - offset] ^= 0x5a;
        return {scratch.data(), n};
    }
};

// How the body goes out when a fault shapes its delivery.
struct Delivery {
    BodySource body;
    std::uint64_t limit;     // bytes to send before closing
    std::uint64_t stall_at;  // body offset where sending stops for good
    bool stall;
    std::chrono::milliseconds trickle{0};  // pause before each piece
    std::chrono::milliseconds idle_limit{0};
    int socket = -2;  // the connection's, found at the first piece; -1 when it can't be
    std::size_t piece = piece_size;
    // Counts bytes handed to the sink. The limit is held against this and not against the body
    // offset, which a range request may start further in.
    std::uint64_t sent = 0;
};

// Waits until the connection can take more bytes; false when the client took none for the
// idle limit, as a server's send time-out ends a client that stopped reading.
bool client_takes_more(const httplib::Request& req, Delivery& d) {
    if (d.idle_limit.count() <= 0) return true;
    // Finding the socket means a scan over many descriptors, so it happens once and the result,
    // found or not, is kept.
    if (d.socket == -2) {
        d.socket = find_connection_socket(req);
        if (d.socket >= 0) {
            // The piece itself may not wait longer either.
            timeval limit{static_cast<time_t>(d.idle_limit.count() / 1000),
                          static_cast<suseconds_t>(d.idle_limit.count() % 1000 * 1000)};
            ::setsockopt(d.socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        }
    }
    // Without the socket the limit can't be applied, and sending goes on.
    if (d.socket < 0) return true;
    pollfd watch{d.socket, POLLOUT, 0};
    // poll gives 0 when the time runs out. POLLOUT is checked as well, because poll also returns
    // for a connection that has failed.
    return ::poll(&watch, 1, static_cast<int>(d.idle_limit.count())) > 0 &&
           (watch.revents & POLLOUT);
}

// Sends at most one piece per call, and httplib calls again while body is left. Returning false
// makes httplib drop the connection, which the client sees as a body cut short.
bool pump(const Service& service, const httplib::Request& req, Delivery& d, std::size_t offset,
          httplib::DataSink& sink, bool chunked) {
    // Ends a chunked body properly. It is skipped when the limit has been reached: a 100-byte body
    // with "drop_after" 100 sends all its bytes but no closing chunk.
    if (chunked && offset >= d.body.size() && !d.stall && d.sent < d.limit) {
        sink.done();
        return true;
    }
    std::uint64_t end = d.stall ? std::min(d.body.size(), d.stall_at) : d.body.size();
    // Checked before the stall, so a limit reached first closes the connection instead. A limit of
    // 0 closes it before any body byte.
    if (d.sent >= d.limit) return false;
    // A stalled body has sent its first half, and the client now waits for the rest.
    if (offset >= end) {
        stall_until_client_leaves(service, find_connection_socket(req));
        return false;
    }
    // At least 1, since offset is below end, sent below limit, and a piece is never empty. With a
    // limit of 20000 and pieces of 16384, the sends are 16384 and then 3616 bytes.
    std::size_t n = std::min<std::uint64_t>({end - offset, d.piece, d.limit - d.sent});
    if (d.trickle.count() > 0) {
        wait_while_running(service, d.trickle);
        if (service.stopping) return false;
    }
    if (!client_takes_more(req, d)) return false;
    std::string_view piece = d.body.read(offset, n);
    // An empty piece means the file couldn't be read, a failed write that the client has gone;
    // both end the connection.
    if (piece.empty() || !sink.write(piece.data(), piece.size())) return false;
    d.sent += n;
    return true;
}

void deliver(Service& service, const httplib::Request& req, httplib::Response& res, Reply reply,
             const std::optional<Fault>& fault) {
    // An empty file turns into an empty text body, because the callbacks below take an empty piece
    // for a read error.
    if (is_bodiless(reply.status) || (reply.disk.file && reply.disk.file->size == 0)) {
        reply.body.clear();
        reply.disk = {};
    }
    // Left unset for 200 so httplib answers range requests with 206 and the slice.
    if (reply.status != 200) res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    if (reply.content_type.empty()) reply.content_type = "application/octet-stream";
    // Only faults about how bytes travel count here; the others have already changed the reply.
    // "trickle_bytes" without "trickle_ms" has no effect.
    bool shaped = fault && (fault->stall || fault->drop_after || fault->no_content_length ||
                            fault->trickle_ms > 0 || fault->idle_limit_ms > 0);
    if (!shaped && !reply.disk.file) {
        res.set_content(reply.body, reply.content_type);
        return;
    }
    // Shared because the callbacks are copied into the response and run after this function
    // returns. It also keeps the open file alive until the last of them is gone.
    auto d = std::make_shared<Delivery>();
    d->body = {std::move(reply.body), std::move(reply.disk), {}};
    if (!shaped) {
        // httplib asks for the requested range only, so HEAD and byte ranges keep working.
        res.set_content_provider(
            d->body.size(), reply.content_type,
            [d](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                std::string_view piece = d->body.read(offset, std::min(length, file_piece_size));
                return !piece.empty() && sink.write(piece.data(), piece.size());
            });
        return;
    }
    // Without "drop_after" the limit is one no body reaches.
    d->limit = fault->drop_after.value_or(UINT64_MAX);
    d->stall = fault->stall;
    d->stall_at = d->body.size() / 2;
    d->trickle = std::chrono::milliseconds(fault->trickle_ms);
    d->idle_limit = std::chrono::milliseconds(fault->idle_limit_ms);
    // With "trickle_ms" 100 and the default of 4096, at most about 40 KB go out per second.
    if (fault->trickle_ms > 0) d->piece = fault->trickle_bytes.value_or(4096);
    const httplib::Request* request = &req;  // outlives the response it belongs to
    Service* svc = &service;
    // A chunked answer announces no size, so the client learns where the body ends only from the
    // closing chunk that pump sends.
    if (fault->no_content_length) {
        res.set_chunked_content_provider(
            reply.content_type, [d, svc, request](std::size_t offset, httplib::DataSink& sink) {
                return pump(*svc, *request, *d, offset, sink, true);
            });
        return;
    }
    // A stalled empty body still promises a byte, so the client waits for it.
    std::uint64_t length = d->stall ? std::max<std::uint64_t>(d->body.size(), 1) : d->body.size();
    res.set_content_provider(
        length, reply.content_type,
        [d, svc, request](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            return pump(*svc, *request, *d, offset, sink, false);
        });
}

void handle(Service& service, const httplib::Request& req, httplib::Response& res) {
    // Control requests are neither logged nor matched with faults, so no fault can block the
    // request that would clear it.
    if (starts_with(req.path, "/_control/")) {
        deliver(service, req, res, handle_control(service, req), std::nullopt);
        return;
    }
    std::optional<Fault> fault;
    {
        // Logging and taking the fault share one lock, so the log's order is also the order in
        // which "times" is used up.
        std::lock_guard lock(service.mutex);
        service.requests.push_back(log_entry(req));
        fault = take_fault(service, req.path);
    }
    // Overrides the other faults of this entry, but the request is already logged and counted
    // against "times".
    if (fault && fault->hang) {
        // Nothing goes out; the connection is let go once the client gives up.
        stall_until_client_leaves(service, find_connection_socket(req));
        res.status = 503;
        return;
    }
    if (fault && fault->delay_ms > 0)
        wait_while_running(service, std::chrono::milliseconds(fault->delay_ms));
    // A fault with none of these leaves the real answer in place and changes just its details or
    // delivery.
    bool replaced = fault && (fault->status || fault->html || fault->body_bytes ||
                              fault->location || fault->nested);
    Reply reply = replaced ? fault_reply(*fault) : real_reply(service, req);
    if (fault && fault->wrong_digest) spoil(service, req, reply);
    if (fault && fault->bad_signature) flip_signature(reply);
    // Grows a body and never cuts one that is already longer.
    if (fault && fault->pad_to && reply.body.size() < *fault->pad_to)
        reply.body.resize(*fault->pad_to, '\0');
    // substr(1) drops the opening quote: "abc" in quotes becomes "changed-abc" in quotes. This
    // must come before the If-Range check, so that a resumed download naming the old tag gets the
    // whole body.
    if (fault && fault->change_file)
        for (auto& [name, value] : reply.headers)
            if (name == "ETag") value = "\"changed-" + value.substr(1);
    if (!range_still_valid(req, reply) || (fault && fault->ignore_range)) {
        // httplib cuts the body to the ranges it parsed from the request; without them it
        // answers 200 with the whole body. The request is the server's own, not a const object.
        const_cast<httplib::Request&>(req).ranges.clear();
    }
    deliver(service, req, res, std::move(reply), fault);
}

}  // namespace

// The handlers keep a reference to service, which must outlive the server.
void install_routes(httplib::Server& server, Service& service) {
    auto handler = [&service](const httplib::Request& req, httplib::Response& res) {
        handle(service, req, res);
    };
    // The pattern matches any path, and httplib also sends HEAD requests to the GET handlers, so
    // real_reply sees both methods.
    server.Get(".*", handler);
    server.Post(".*", handler);
    server.Put(".*", handler);
    server.Patch(".*", handler);
    server.Delete(".*", handler);
    server.Options(".*", handler);
    // Catches what leaves the handler itself; handle_control already answers the standard
    // exceptions of control actions.
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
            std::string what = "internal error";
            try {
                if (error) std::rethrow_exception(error);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            res.status = 500;
            res.set_content(dump({{"error", what}}), "application/json");
        });
}

// Checks everything before returning, so a caller never gets a half-read fault. Each problem is an
// std::invalid_argument whose text names the field.
Fault parse_fault(const nlohmann::json& fields) {
    if (!fields.is_object()) throw std::invalid_argument("a fault is a JSON object");
    // A missing flag is false; a value such as 1 or "true" is refused instead of converted.
    auto flag = [&](const char* key) {
        if (!fields.contains(key)) return false;
        if (!fields.at(key).is_boolean())
            throw std::invalid_argument(std::string("\"") + key + "\" must be true or false");
        return fields.at(key).get<bool>();
    };
    // The upper bounds also keep the casts to int below from overflowing.
    auto count = [&](const char* key, std::uint64_t most) -> std::optional<std::uint64_t> {
        if (!fields.contains(key)) return std::nullopt;
        const nlohmann::json& value = fields.at(key);
        if (!value.is_number_unsigned() || value.get<std::uint64_t>() > most)
            throw std::invalid_argument(std::string("\"") + key +
                                        "\" must be a whole number up to " + std::to_string(most));
        return value.get<std::uint64_t>();
    };
    static constexpr std::string_view known[] = {
        "status",       "html",         "delay_ms",
        "stall",        "drop_after",   "no_content_length",
        "body_bytes",   "nested",       "pad_to",
        "wrong_digest", "times",        "location",
        "hang",         "trickle_ms",   "trickle_bytes",
        "ignore_range", "change_file",  "bad_signature",
        "expired",      "replay_older", "idle_limit_ms"};
    // Refusing unknown names keeps a misspelt fault from passing as one that does nothing.
    for (const auto& [key, value] : fields.items())
        if (std::find(std::begin(known), std::end(known), key) == std::end(known))
            throw std::invalid_argument("unknown fault \"" + key + "\"");
    Fault fault;
    if (auto status = count("status", 599)) {
        if (*status < 200) throw std::invalid_argument("\"status\" must be 200-599");
        fault.status = static_cast<int>(*status);
    }
    fault.html = flag("html");
    // Up to ten minutes.
    fault.delay_ms = static_cast<int>(count("delay_ms", 600000).value_or(0));
    fault.stall = flag("stall");
    fault.hang = flag("hang");
    fault.trickle_ms = static_cast<int>(count("trickle_ms", 60000).value_or(0));
    fault.idle_limit_ms = static_cast<int>(count("idle_limit_ms", 60000).value_or(0));
    if (auto bytes = count("trickle_bytes", file_piece_size)) {
        // A piece of no bytes would come back empty, which pump takes for a failed read.
        if (*bytes == 0) throw std::invalid_argument("\"trickle_bytes\" must be at least 1");
        fault.trickle_bytes = *bytes;
    }
    fault.drop_after = count("drop_after", UINT64_MAX);
    fault.no_content_length = flag("no_content_length");
    fault.body_bytes = count("body_bytes", largest_generated_body);
    // Half the usual bound, since each level costs two characters.
    fault.nested = count("nested", largest_generated_body / 2);
    fault.pad_to = count("pad_to", largest_generated_body);
    fault.wrong_digest = flag("wrong_digest");
    fault.ignore_range = flag("ignore_range");
    fault.change_file = flag("change_file");
    fault.bad_signature = flag("bad_signature");
    fault.expired = flag("expired");
    fault.replay_older = flag("replay_older");
    if (fields.contains("location")) {
        const nlohmann::json& value = fields.at("location");
        if (!value.is_string() || value.get<std::string>().empty())
            throw std::invalid_argument("\"location\" must be a non-empty text");
        fault.location = value.get<std::string>();
    }
    if (auto times = count("times", INT32_MAX)) {
        // take_fault counts down after use, so 0 would still act once, just like 1.
        if (*times == 0) throw std::invalid_argument("\"times\" must be at least 1");
        fault.times = static_cast<int>(*times);
    }
    return fault;
}

bool is_loopback_address(const std::string& address) {
    std::string_view text = address;
    if (starts_with(text, "::ffff:")) text.remove_prefix(7);
    if (text == "::1" || text == "0:0:0:0:0:0:0:1") return true;
    if (!starts_with(text, "127.")) return false;
    in_addr parsed{};
    std::string copy(text);
    return ::inet_pton(AF_INET, copy.c_str(), &parsed) == 1;
}

}  // namespace zumbra::devserver
