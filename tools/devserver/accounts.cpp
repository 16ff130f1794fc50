/*
 * Handles sign-up, log-in, the "who am I" check and log-out over HTTP, for accounts held in memory
 * and mirrored to one JSON file. A handler parses the request, takes the store's mutex, finds the
 * account by name or by bearer credential, and after a change to the accounts rewrites the whole
 * file before it replies. Passwords and recovery codes are stored as salted PBKDF2 hashes and
 * session tokens as SHA-256 digests, so the clear values exist only in the reply that hands them
 * out. Failed log-ins are counted in memory alone, so a restart forgets them.
 */
#include "accounts.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "core/text/path_text.h"

namespace zumbra::devserver {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using TimePoint = std::chrono::steady_clock::time_point;

// Modest on purpose: every sign-up and log-in in the tests pays for it.
constexpr int password_iterations = 20000;
// A fresh salt per secret gives two accounts with the same password different hashes.
constexpr std::size_t salt_bytes = 16;
// The client sees these as 64 hex digits.
constexpr std::size_t token_bytes = 32;
// Sixteen hex digits once encoded. Hex has no '.', which authorise relies on to split the id from
// the token.
constexpr std::size_t id_bytes = 8;
// The fifth wrong password still gets a 401; the next try inside the window gets a 429, even with
// the right password.
constexpr std::size_t max_failures = 5;
constexpr std::chrono::minutes failure_window{10};
// Each log-in opens a session; the oldest ones go first so a script logging in in a loop
// can't grow the file without bound.
constexpr std::size_t max_sessions = 32;

// The iteration count is stored with each hash, so changing password_iterations affects new hashes
// only and the old ones still verify.
struct SaltedHash {
    std::string salt;  // raw bytes
    std::string hash;  // raw bytes
    int iterations = 0;
};

struct Account {
    std::string id;
    std::string name;
    SaltedHash password;
    SaltedHash recovery;
    std::string ban_reason;             // empty when not banned
    std::vector<std::string> sessions;  // SHA-256 of each live token, raw bytes
};

}  // namespace

// The mutex guards the accounts, the failures and the clock. The lookups return pointers into the
// accounts vector, so such a pointer must not outlive the lock or a push_back.
struct AccountStore {
    fs::path file;
    std::mutex mutex;
    std::vector<Account> accounts;
    // Failed log-ins per folded name, names that don't exist included, so the answer never
    // tells whether a name is registered.
    std::map<std::string, std::vector<TimePoint>> failures;
    // A steady clock, so setting the system time neither shortens nor stretches the failure
    // window.
    AccountClock now = [] { return std::chrono::steady_clock::now(); };
};

namespace {

std::string random_bytes(std::size_t count) {
    std::string out(count, '\0');
    // RAND_bytes reports success only as 1. Throwing here keeps a salt, id or token of plain zeros
    // from ever being used.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1)
        throw std::runtime_error("no random bytes");
    return out;
}

std::string to_hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // The unsigned loop variable matters: a byte of 0x80 or more would be a negative index where
    // char is signed. 0xAF gives index 10, then 15, so "af".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Strict inverse of to_hex that also takes capitals: an odd length or a single bad digit rejects
// the whole text. "4f" becomes 4 * 16 + 15 = 79.
std::optional<std::string> from_hex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int high = hex_value(hex[i]);
        int low = hex_value(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
    }
    return out;
}

std::string sha256(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    return std::string(reinterpret_cast<char*>(digest), size);
}

// The output is always 32 bytes, the length hash_from_json insists on when it reads a hash back.
std::string pbkdf2(std::string_view secret, std::string_view salt, int iterations) {
    std::string out(32, '\0');
    if (PKCS5_PBKDF2_HMAC(secret.data(), static_cast<int>(secret.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(),
                          static_cast<int>(out.size()),
                          reinterpret_cast<unsigned char*>(out.data())) != 1)
        throw std::runtime_error("PBKDF2 failed");
    return out;
}

// CRYPTO_memcmp takes the same time wherever the first difference lies. It needs equal lengths,
// hence the size test in front of it.
bool same_bytes(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

SaltedHash hash_secret(std::string_view secret) {
    SaltedHash h{random_bytes(salt_bytes), {}, password_iterations};
    h.hash = pbkdf2(secret, h.salt, h.iterations);
    return h;
}

// Repeats the derivation with the stored salt and count, since the secret can't be recovered from
// the hash.
bool secret_matches(const SaltedHash& stored, std::string_view secret) {
    return same_bytes(pbkdf2(secret, stored.salt, stored.iterations), stored.hash);
}

// Sixteen characters from an alphabet without look-alikes (0/O, 1/I), grouped by four.
std::string new_recovery_code() {
    static constexpr char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    static_assert(sizeof alphabet - 1 == 32, "each random byte must map evenly");
    std::string bytes = random_bytes(16);
    std::string code;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes go in before characters 4, 8 and 12, so the code is 19 characters long.
        if (i > 0 && i % 4 == 0) code += '-';
        // The low five bits pick the character: a byte of 71 gives 71 & 31 = 7, an 'H'. As 256 is
        // a multiple of 32, each character is equally likely.
        code += alphabet[static_cast<unsigned char>(bytes[i]) & 31];
    }
    return code;
}

// The form a recovery code is hashed in, so a typed-in code matches however it is spaced or
// cased.
std::string canonical_recovery_code(std::string_view code) {
    // "abcd-efgh" and "ABCD EFGH" both become "ABCDEFGH". Sign-up hashes this form, so a check
    // against the stored hash has to start from it too.
    std::string out;
    for (char c : code)
        if (c != '-' && c != ' ')
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Names are unique regardless of case, so "Mira" can't pose as "mira".
std::string fold(std::string_view name) {
    std::string out(name);
    // The cast to unsigned char is required: tolower is undefined for negative values other than
    // EOF.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Returns the reason a name is refused, or nullopt when it is fine; the sign-up handler passes the
// text on to the client.
std::optional<std::string> name_problem(std::string_view name) {
    if (name.size() < 3) return "It needs at least 3 characters.";
    if (name.size() > 16) return "It can have at most 16 characters.";
    for (unsigned char c : name)
        if (!std::isalnum(c) && c != '_') return "Use only letters, digits and _.";
    return std::nullopt;
}

std::optional<std::string> password_problem(std::string_view password) {
    // Counted in characters, not bytes, so a password in any script gets the same limits.
    std::size_t characters = std::count_if(password.begin(), password.end(), [](char c) {
        // UTF-8 continuation bytes look like 10xxxxxx and are skipped, so the two bytes C3 A9 of
        // an accented e count as one character.
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    });
    if (characters < 6) return "The password needs at least 6 characters.";
    if (characters > 64) return "The password can have at most 64 characters.";
    return std::nullopt;
}

// Folds both sides on each comparison, so the stored name keeps the case it was registered with.
// Call it with the mutex held, and use the pointer only until the accounts change.
Account* find_by_name(AccountStore& store, std::string_view name) {
    std::string folded = fold(name);
    for (Account& a : store.accounts)
        if (fold(a.name) == folded) return &a;
    return nullptr;
}

Account* find_by_id(AccountStore& store, std::string_view id) {
    for (Account& a : store.accounts)
        if (a.id == id) return &a;
    return nullptr;
}

// ---- The file ---------------------------------------------------------------------------------

Json hash_to_json(const SaltedHash& h) {
    // Salt and hash are raw bytes and seldom valid UTF-8, which JSON strings must be, so they are
    // written as hex.
    return {{"salt", to_hex(h.salt)}, {"hash", to_hex(h.hash)}, {"iterations", h.iterations}};
}

SaltedHash hash_from_json(const Json& j) {
    // at() and get() throw on a missing key or a wrong type; load catches that along with the
    // errors thrown here.
    auto salt = from_hex(j.at("salt").get<std::string>());
    auto hash = from_hex(j.at("hash").get<std::string>());
    // Read as a whole number first: converting a huge or fractional one to int is undefined.
    const Json& count = j.at("iterations");
    // Anything unusable becomes 0 and is refused below. 2.5 fails the integer test, and an
    // unsigned number too big for int64 turns negative and fails the lower bound.
    int iterations = count.is_number_integer() && count.get<std::int64_t>() >= 1 &&
                             count.get<std::int64_t>() <= INT32_MAX
                         ? count.get<int>()
                         : 0;
    if (!salt || !hash || hash->size() != 32 || iterations < 1)
        throw std::runtime_error("bad salted hash");
    return {*salt, *hash, iterations};
}

Json account_to_json(const Account& a) {
    Json sessions = Json::array();
    for (const std::string& s : a.sessions) sessions.push_back(to_hex(s));
    return {{"id", a.id},
            {"name", a.name},
            {"password", hash_to_json(a.password)},
            {"recovery", hash_to_json(a.recovery)},
            {"ban", a.ban_reason},
            {"sessions", sessions}};
}

// Reads the keys account_to_json writes, so the two must change together. One bad field throws,
// which rejects the whole file rather than just this account.
Account account_from_json(const Json& j) {
    Account a;
    a.id = j.at("id").get<std::string>();
    a.name = j.at("name").get<std::string>();
    a.password = hash_from_json(j.at("password"));
    a.recovery = hash_from_json(j.at("recovery"));
    a.ban_reason = j.at("ban").get<std::string>();
    for (const Json& s : j.at("sessions")) {
        auto bytes = from_hex(s.get<std::string>());
        // Live tokens are compared as 32-byte SHA-256 digests, so an entry of another length could
        // never match.
        if (!bytes || bytes->size() != 32) throw std::runtime_error("bad session");
        a.sessions.push_back(*bytes);
    }
    if (a.id.empty() || a.name.empty()) throw std::runtime_error("account without id or name");
    return a;
}

std::vector<Account> parse_accounts(const std::string& text) {
    std::optional<Json> parsed = parse_json(text);
    if (!parsed) throw std::runtime_error("not JSON, or nested too deep");
    const Json& root = *parsed;
    std::vector<Account> accounts;
    for (const Json& j : root.at("accounts")) accounts.push_back(account_from_json(j));
    return accounts;
}

// The default indent of -1 puts everything on one line, as replies do; save asks for 2 to keep the
// file readable.
std::string dump(const Json& j, int indent = -1) {
    // Replace rather than throw on bad UTF-8: a ban reason typed by hand must not take a
    // request down.
    return j.dump(indent, ' ', false, Json::error_handler_t::replace);
}

// Runs before the store is shared with any handler, so it takes no lock.
void load(AccountStore& store) {
    std::error_code ec;
    if (!fs::exists(store.file, ec)) return;
    try {
        std::ifstream in(store.file, std::ios::binary);
        if (!in) throw std::runtime_error("unreadable");
        std::ostringstream text;
        text << in.rdbuf();
        store.accounts = parse_accounts(text.str());
    } catch (const std::exception& e) {
        // Keep the broken file for a look later, and carry on with no accounts rather than
        // refusing to start.
        fs::path aside = store.file;
        // Gives "accounts.json.bad". Left under its own name, the file would be overwritten by the
        // next save.
        aside += ".bad";
        fs::rename(store.file, aside, ec);
        std::cerr << "accounts: " << path_text(store.file) << " is unusable (" << e.what()
                  << "); moved it to " << path_text(aside) << "\n";
        store.accounts.clear();
    }
}

// Called with the mutex held, after every change.
void save(const AccountStore& store) {
    // The whole list goes to a temporary file that then takes the real one's place, so a write
    // that fails half-way leaves the previous file intact.
    Json list = Json::array();
    for (const Account& a : store.accounts) list.push_back(account_to_json(a));
    std::string text = dump(Json{{"accounts", list}}, 2);
    fs::path temp = store.file;
    temp += ".tmp";
    std::error_code ec;
    {
        // The inner scope closes the stream before the rename below.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Pushes buffered bytes out now, so a full disk shows in the stream state tested next.
        out.flush();
        if (!out) {
            std::cerr << "accounts: can't write " << path_text(temp) << "\n";
            fs::remove(temp, ec);
            // The caller isn't told. The change stays in memory and reaches the disk with the next
            // save that succeeds.
            return;
        }
    }
    fs::rename(temp, store.file, ec);
    if (ec) {
        std::cerr << "accounts: can't replace " << path_text(store.file) << ": " << ec.message()
                  << "\n";
        fs::remove(temp, ec);
    }
}

// ---- Requests -------------------------------------------------------------------------------

void reply(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(dump(body), "application/json");
}

void bad_request(httplib::Response& res) {
    reply(res, 400, {{"error", "Bad request."}});
}

void banned(httplib::Response& res, const Account& a) {
    reply(res, 403, {{"error", "banned"}, {"reason", a.ban_reason}});
}

// Arrays, strings and numbers are valid JSON but are refused here, so text_field can look up keys
// without checking the type again.
std::optional<Json> object_body(const httplib::Request& req) {
    std::optional<Json> body = parse_json(req.body);
    if (!body || !body->is_object()) return std::nullopt;
    return body;
}

std::optional<std::string> text_field(const Json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The name and password of a sign-up or log-in, or nothing when the body is malformed.
std::optional<std::pair<std::string, std::string>> credentials(const httplib::Request& req) {
    auto body = object_body(req);
    if (!body) return std::nullopt;
    auto name = text_field(*body, "name");
    auto password = text_field(*body, "password");
    if (!name || !password) return std::nullopt;
    return std::pair{*name, *password};
}

// Valid only while the store's mutex is held, as the account pointer leads into the store. The
// digest is kept so that log-out can remove exactly this session.
struct Session {
    Account* account;
    std::string token_hash;
};

// The account behind "Authorization: Bearer {id}.{token}"; called with the mutex held.
std::optional<Session> authorise(AccountStore& store, const httplib::Request& req) {
    std::string header = req.get_header_value("Authorization");
    constexpr std::string_view scheme = "bearer ";
    // The scheme is compared without regard to case. A header no longer than the scheme itself has
    // no credential and is refused.
    if (header.size() <= scheme.size() || fold(header.substr(0, scheme.size())) != scheme)
        return std::nullopt;
    std::string_view credential = std::string_view(header).substr(scheme.size());
    auto dot = credential.find('.');
    // Both halves must be there: "12ab." and ".cdef" are refused before any lookup.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == credential.size())
        return std::nullopt;
    Account* account = find_by_id(store, credential.substr(0, dot));
    if (!account) return std::nullopt;
    // Hashes the hex text of the token, not the bytes it encodes, just as open_session does.
    std::string hash = sha256(credential.substr(dot + 1));
    // Look at every session so the time taken doesn't tell which one matched.
    bool found = false;
    for (const std::string& s : account->sessions) found |= same_bytes(s, hash);
    if (!found) return std::nullopt;
    return Session{account, hash};
}

// Returns the clear token and keeps only its digest. It doesn't save: the caller must, or the
// session is lost at a restart.
std::string open_session(Account& account) {
    std::string token = to_hex(random_bytes(token_bytes));
    account.sessions.push_back(sha256(token));
    // With 33 sessions this drops the first one. A longer list read from the file is cut to the
    // newest 32 in the same step.
    if (account.sessions.size() > max_sessions)
        account.sessions.erase(account.sessions.begin(),
                               account.sessions.end() - static_cast<std::ptrdiff_t>(max_sessions));
    return token;
}

// Needs the mutex. Emptied entries are removed as well, or the map would keep every name ever
// tried.
void forget_old_failures(AccountStore& store, TimePoint now) {
    for (auto it = store.failures.begin(); it != store.failures.end();) {
        auto& times = it->second;
        std::erase_if(times, [&](TimePoint t) { return now - t >= failure_window; });
        it = times.empty() ? store.failures.erase(it) : std::next(it);
    }
}

void handle_signup(AccountStore& store, const httplib::Request& req, httplib::Response& res) {
    auto given = credentials(req);
    if (!given) return bad_request(res);
    auto& [name, password] = *given;
    if (auto why = name_problem(name))
        return reply(res, 400, {{"error", "That name can't be used."}, {"reason", *why}});
    if (auto why = password_problem(password)) return reply(res, 400, {{"error", *why}});

    // Hashing is the slow part; it needs no lock.
    std::string recovery = new_recovery_code();
    // The values follow the field order of Account: id, name, password, recovery, no ban, no
    // sessions yet.
    Account account{to_hex(random_bytes(id_bytes)),
                    name,
                    hash_secret(password),
                    hash_secret(canonical_recovery_code(recovery)),
                    {},
                    {}};
    // The account is still local to this call, so this too needs no lock.
    std::string token = open_session(account);

    // The name check and the insertion share one lock, so of two simultaneous sign-ups for a name
    // only one succeeds.
    std::lock_guard lock(store.mutex);
    if (find_by_name(store, name)) return reply(res, 409, {{"error", "That name is taken."}});
    store.accounts.push_back(account);
    save(store);
    // The only time the recovery code is sent; afterwards just its hash exists.
    reply(res, 200, {{"id", account.id}, {"token", token}, {"name", name}, {"recovery", recovery}});
}

// Stands in for a real password hash when the name is unknown, so both cases cost the same.
const SaltedHash& decoy_hash() {
    static const SaltedHash decoy = hash_secret("decoy password");
    return decoy;
}

void handle_login(AccountStore& store, const httplib::Request& req, httplib::Response& res) {
    auto given = credentials(req);
    if (!given) return bad_request(res);
    auto& [name, password] = *given;

    // Held through the password check, because the account pointer leads into the store and the
    // failure count must be tested and raised as one step.
    std::lock_guard lock(store.mutex);
    TimePoint now = store.now();
    forget_old_failures(store, now);
    // Creates an empty entry for a new name. The reference dies with the erase after a successful
    // check and must not be used past it.
    std::vector<TimePoint>& failures = store.failures[fold(name)];
    // Refused tries aren't recorded, so they don't prolong the block. Failures at minutes 0, 1, 2,
    // 3 and 4 block the name until minute 10, when the first one expires.
    if (failures.size() >= max_failures) return reply(res, 429, {{"error", "Too many tries."}});

    Account* account = find_by_name(store, name);
    // The hash is computed even for an unknown name; the test for a null account below then
    // refuses it whatever the result.
    bool matches = secret_matches(account ? account->password : decoy_hash(), password);
    if (!account || !matches) {
        failures.push_back(now);
        return reply(res, 401, {{"error", "Wrong name or password."}});
    }
    store.failures.erase(fold(name));
    // A ban is revealed only to someone who knows the password, and no session is opened.
    if (!account->ban_reason.empty()) return banned(res, *account);
    std::string token = open_session(*account);
    save(store);
    reply(res, 200, {{"id", account->id}, {"token", token}, {"name", account->name}});
}

void handle_me(AccountStore& store, const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(store.mutex);
    auto session = authorise(store, req);
    if (!session) return reply(res, 401, {{"error", "Not logged in."}});
    // A ban leaves sessions in place, so it has to be checked on each use; once lifted, the old
    // tokens work again.
    if (!session->account->ban_reason.empty()) return banned(res, *session->account);
    reply(res, 200, {{"id", session->account->id}, {"name", session->account->name}});
}

void handle_logout(AccountStore& store, const httplib::Request& req, httplib::Response& res) {
    if (!object_body(req)) return bad_request(res);
    std::lock_guard lock(store.mutex);
    if (auto session = authorise(store, req)) {
        std::erase(session->account->sessions, session->token_hash);
        save(store);
    }
    // The answer is the same without a valid session, so logging out twice does no harm.
    reply(res, 200, Json::object());
}

}  // namespace

std::shared_ptr<AccountStore> open_account_store(const std::filesystem::path& state_dir) {
    auto store = std::make_shared<AccountStore>();
    std::error_code ec;
    // A failure isn't reported here; it shows when the first save can't write its file.
    fs::create_directories(state_dir, ec);
    store->file = state_dir / "accounts.json";
    load(*store);
    return store;
}

// Each route holds its own shared_ptr, so the store lives at least as long as the server's
// handlers.
void add_account_routes(httplib::Server& server, std::shared_ptr<AccountStore> store) {
    server.Post("/v1/signup", [store](const httplib::Request& req, httplib::Response& res) {
        handle_signup(*store, req, res);
    });
    server.Post("/v1/login", [store](const httplib::Request& req, httplib::Response& res) {
        handle_login(*store, req, res);
    });
    server.Get("/v1/me", [store](const httplib::Request& req, httplib::Response& res) {
        handle_me(*store, req, res);
    });
    server.Post("/v1/logout", [store](const httplib::Request& req, httplib::Response& res) {
        handle_logout(*store, req, res);
    });
}

// Sessions are untouched: handle_me and handle_login look at the reason themselves. The change is
// on disk before this returns, if the save succeeds.
bool set_ban(AccountStore& store, const std::string& name, const std::string& reason) {
    std::lock_guard lock(store.mutex);
    Account* account = find_by_name(store, name);
    if (!account) return false;
    account->ban_reason = reason;
    save(store);
    return true;
}

// Takes the lock because handle_login reads the clock under it. The function must not be empty, or
// the next log-in throws when calling it.
void set_account_clock(AccountStore& store, AccountClock now) {
    std::lock_guard lock(store.mutex);
    store.now = std::move(now);
}

}  // namespace zumbra::devserver
