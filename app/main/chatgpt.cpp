/*
 * Signs in to ChatGPT through the browser, keeps and renews the session, and runs the model list
 * and answer requests with curl. Sign-in waits on a loopback listener for a code and trades it for
 * tokens. Requests fetch a valid token first, and a 401 brings one forced renewal and a second
 * try. Session writes and deletes share one mutex and a generation count; renewals take their own
 * lock before that mutex, never the other way round. The host record has a separate lock.
 */
#include "main/chatgpt.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

#include "crypto/sha2.h"
#include "lib/utf8.h"
#include "main/args.h"
#include "main/secrets.h"
#include "main/utilities.h"

#ifndef TARVIK_CHATGPT_AUTH_ORIGIN
// Each of these four defaults gives way to a definition made at build time;
// set_chatgpt_endpoints_for_test_driver replaces them while the program runs.
#define TARVIK_CHATGPT_AUTH_ORIGIN "https://auth.openai.com"
#endif
#ifndef TARVIK_CHATGPT_API_ORIGIN
#define TARVIK_CHATGPT_API_ORIGIN "https://api.openai.com"
#endif
#ifndef TARVIK_CHATGPT_USAGE_URL
#define TARVIK_CHATGPT_USAGE_URL "https://chatgpt.com/settings/usage"
#endif
#ifndef TARVIK_CHATGPT_REGISTER_CLIENT_ID
#define TARVIK_CHATGPT_REGISTER_CLIENT_ID "tarvik_self_register"
#endif

namespace tarvik::app {
namespace {

using shell::Reply;

constexpr std::string_view kDefaultHostId = "urn:uuid:00000000-0000-4000-8000-000000000000";
// Sends no Content-Length, so the browser knows the page is complete when the connection closes.
constexpr std::string_view kSuccessPage =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n\r\n"
    "<!doctype html><meta charset=utf-8><title>Tarvik</title><body style=\"font:16px "
    "-apple-system,system-ui;display:grid;place-items:center;height:90vh;color:#222\"><p>Signed in to Tarvik. You "
    "can close this tab and return to Tarvik.</p></body>";
constexpr std::string_view kBadState = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

// --- process-wide state --------------------------------------------------------------

struct EndpointState {
  std::mutex mutex;
  // The "/v1" joins the API origin here, so callers append paths such as "/models" directly to
  // api_base.
  ChatGptEndpoints endpoints{TARVIK_CHATGPT_AUTH_ORIGIN, std::string(TARVIK_CHATGPT_API_ORIGIN) + "/v1",
                             TARVIK_CHATGPT_USAGE_URL, TARVIK_CHATGPT_REGISTER_CLIENT_ID, kSignInLimitMs};
};
EndpointState& endpoint_state() {
  static EndpointState s;
  return s;
}

// Host-record rewrites are read-modify-write under this one lock.
std::mutex& host_mutex() {
  static std::mutex m;
  return m;
}

// The stored session: every write and delete of it happens under this lock and counts a
// generation, so a renewal writes only over the session it started from.
struct SessionState {
  std::mutex mutex;
  // Example: a renewal reads generation 4 and waits for its answer; a sign-out meanwhile makes it
  // 5; the renewal then sees the difference and drops its result.
  uint64_t generation = 0;
};
SessionState& session_state() {
  static SessionState s;
  return s;
}

// Serialises renewals (held across the renewal's request).
std::mutex& token_refresh_lock() {
  // Two requests that find an expired token don't both renew it: the second waits here, then reads
  // the session the first one stored and, unless forced, returns its token.
  static std::mutex m;
  return m;
}

// --- small helpers -----------------------------------------------------------------------

std::optional<std::string> read_text_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A read error partway counts as no file, so a cut-off text isn't parsed.
  if (in.bad()) return std::nullopt;
  return text;
}

void write_json_file(const std::string& path, const JsonValue& value) {
  std::string text = value.serialize();
  (void)write_private_file(path, ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Missing, unreadable, malformed and non-object files all give the same empty answer; callers
// can't tell them apart.
std::optional<JsonValue> read_json_object(const std::string& path) {
  auto text = read_text_file(path);
  if (!text) return std::nullopt;
  auto parsed = json_parse(*text);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  return std::move(parsed).value();
}

std::string text_or_empty(const JsonValue* v) { return v && v->is_string() ? v->as_string() : std::string(); }

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trimmed(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  // ASCII space is already gone here. A byte of 0x80 or above at either end may belong to a
  // Unicode space, such as a no-break space, so the slower trim runs just in that case.
  if (!text.empty() && (static_cast<uint8_t>(text.front()) >= 0x80 || static_cast<uint8_t>(text.back()) >= 0x80))
    return trim_unicode_space(text);
  return std::string(text);
}

bool only_space(std::string_view text) { return trimmed(text).empty(); }

// The text without white space at either end, copied into `store` only when an end is
// not ASCII.
std::string_view trimmed_view(std::string_view text, std::string& store) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  if (!text.empty() && (static_cast<uint8_t>(text.front()) >= 0x80 || static_cast<uint8_t>(text.back()) >= 0x80)) {
    // The returned view points into `store` on this path and into `text` otherwise, so both have
    // to outlive its use.
    store = trim_unicode_space(text);
    return store;
  }
  return text;
}

// Follows the keys through nested objects. A missing key, or a value on the way that isn't an
// object, gives null, so callers need no check per level.
const JsonValue* at_path(const JsonValue& root, std::initializer_list<std::string_view> keys) {
  const JsonValue* v = &root;
  for (std::string_view k : keys) {
    v = v->is_object() ? v->find(k) : nullptr;
    if (!v) return nullptr;
  }
  return v;
}

// A non-negative whole number of seconds in milliseconds, else the default lifetime.
uint64_t lifetime_ms(const JsonValue* expires_in) {
  // The bound keeps the multiplication by 1000 from overflowing: 3600 becomes 3600000. A lifetime
  // sent as text, such as "3600", isn't of this kind and gets the default.
  if (expires_in && expires_in->kind() == JsonValue::Kind::UInt && expires_in->as_uint() <= UINT64_MAX / 1000)
    return expires_in->as_uint() * 1000;
  return kDefaultTokenLifetimeMs;
}

std::string api_base() { return chatgpt_endpoints().api_base; }
std::string token_endpoint() { return chatgpt_endpoints().auth_origin + std::string(kTokenPath); }

ByteView text_bytes(std::string_view text) {
  return ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// --- the stored session ----------------------------------------------------------------

struct SessionRead {
  // None means no usable session file. Ended means the file names the Secret Service but the item
  // there is missing or malformed. Unreadable means the service couldn't be asked, so the session
  // may still exist and must not be deleted.
  enum class State : uint8_t { None, Found, Ended, Unreadable };
  State state = State::None;
  JsonValue tokens;  // the merged object, without the store's marker
  // The count at the time of reading; it is handed back to end_session_locked or compared before a
  // write.
  uint64_t generation = 0;
};

// The marker in the session file tells whether the three tokens are in the Secret Service or in
// the file itself.
bool names_secret_service(const JsonValue& file) {
  const JsonValue* store = file.find(kTokenStoreKey);
  return store && store->is_string() && store->as_string() == kTokenStoreSecretService;
}

// The caller holds the session mutex, so the file and the generation belong together. The tokens
// come back in one shape wherever they were stored.
SessionRead read_session_locked() {
  SessionRead out;
  out.generation = session_state().generation;
  auto file = read_chatgpt_tokens();
  if (!file) return out;
  JsonValue tokens = std::move(*file);
  if (names_secret_service(tokens)) {
    SecretLookup secret = secret_lookup(kChatGptSessionItem);
    // Kept apart from a missing item, because a caller that sees Ended removes the session file.
    if (secret.state == SecretLookup::State::Unavailable) {
      out.state = SessionRead::State::Unreadable;
      return out;
    }
    // A missing item is turned into a failed parse, so it shares the check below with a malformed
    // one.
    auto parsed =
        secret.state == SecretLookup::State::Found ? json_parse(secret.value) : Result<JsonValue>(fail("none"));
    if (!parsed.ok() || !parsed->is_object()) {
      out.state = SessionRead::State::Ended;
      return out;
    }
    // The file holds blanks in these places; the item's texts fill them, and a token the item
    // lacks becomes an empty text.
    for (std::string_view key : {"accessToken", "refreshToken", "idToken"})
      tokens.set(key, JsonValue(text_or_empty(parsed->find(key))));
    tokens.erase(kTokenStoreKey);
  }
  out.state = SessionRead::State::Found;
  out.tokens = std::move(tokens);
  return out;
}

// Writes the session, choosing the store again: the three tokens go into the Secret
// Service when it takes them, else into the file itself. Answers whether they went there.
bool write_session_locked(JsonValue tokens) {
  // An old marker must not survive: if the service refuses the tokens this time, the file would
  // point to it for tokens it doesn't have.
  tokens.erase(kTokenStoreKey);
  JsonValue secret = JsonValue::object();
  for (std::string_view key : {"accessToken", "refreshToken", "idToken"})
    secret.append(std::string(key), JsonValue(text_or_empty(tokens.find(key))));
  bool in_service = secret_store(kChatGptSessionItem, "Tarvik ChatGPT sign-in", secret.serialize());
  if (in_service) {
    // Blank texts and not missing members: read_chatgpt_tokens requires a string accessToken, so
    // the file still counts as a session.
    for (std::string_view key : {"accessToken", "refreshToken", "idToken"}) tokens.set(key, JsonValue(""));
    tokens.append(std::string(kTokenStoreKey), JsonValue(kTokenStoreSecretService));
  }
  // Comes after the item is stored, so a marker isn't written before the tokens it refers to are
  // in place.
  write_json_file(chatgpt_tokens_path(), tokens);
  ++session_state().generation;
  return in_service;
}

// Ends the stored session (file and item) unless another session replaced it meanwhile.
void end_session_locked(uint64_t generation) {
  // A different count means someone signed out or in since the caller read the session, and that
  // newer state is left alone.
  if (session_state().generation != generation) return;
  bool had_item = false;
  // Read before the file goes, because its marker is the one sign that an item exists in the
  // Secret Service.
  if (auto file = read_chatgpt_tokens()) had_item = names_secret_service(*file);
  ::unlink(chatgpt_tokens_path().c_str());
  ++session_state().generation;
  if (had_item) (void)secret_clear(kChatGptSessionItem);
}

// The access token of whatever session is stored now.
Result<std::string> current_access_token() {
  std::lock_guard lock(session_state().mutex);
  SessionRead read = read_session_locked();
  switch (read.state) {
    case SessionRead::State::None: return fail(std::string(kNotSignedIn));
    case SessionRead::State::Ended: return fail(std::string(kSignInEnded));
    case SessionRead::State::Unreadable: return fail(std::string(kKeyringUnreadable));
    case SessionRead::State::Found: break;
  }
  return text_or_empty(read.tokens.find("accessToken"));
}

// --- host record -------------------------------------------------------------------------

JsonValue read_host_locked() {
  // The caller holds host_mutex. A record without a string hostId is replaced as a whole, which
  // also resets clientId and welcomeSeen.
  auto record = read_json_object(chatgpt_host_path());
  if (record && record->find("hostId") && record->find("hostId")->is_string()) return std::move(*record);
  JsonValue fresh = JsonValue::object();
  fresh.append("hostId", JsonValue("urn:uuid:" + random_uuid()));
  fresh.append("clientId", JsonValue());
  fresh.append("welcomeSeen", JsonValue(false));
  // Written at once, so the next read finds the same random id and doesn't make another.
  write_json_file(chatgpt_host_path(), fresh);
  return fresh;
}

void update_host(std::string_view key, JsonValue value) {
  // Held from read to write. Otherwise a new clientId and a new welcomeSeen saved at the same time
  // could overwrite each other.
  std::lock_guard lock(host_mutex());
  JsonValue record = read_host_locked();
  record.set(key, std::move(value));
  write_json_file(chatgpt_host_path(), record);
}

// --- the loopback listener ------------------------------------------------------------------

class Fd {
 public:
  // Owns the descriptor from here on; a negative number means it holds none.
  explicit Fd(int fd = -1) : fd_(fd) {}
  // Not copyable, since two owners would close the same number twice, and by then it may belong to
  // another file.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes the old descriptor first; reset(-1) is the way to hang up before the end of the scope.
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Port 0 lets the system pick a free port. The answer is a listening descriptor that the caller
// must close, or -1.
int bind_loopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  // Bound to the loopback address, so connections from other machines don't reach it.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void send_all(int fd, std::string_view text) {
  // send may take just a part of the text, so the loop cuts off what went out and sends the rest.
  while (!text.empty()) {
    // With MSG_NOSIGNAL a browser that has already hung up causes an error here and not a SIGPIPE,
    // which would end the program.
    ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

struct Callback {
  std::string code, client_id, state, error, scope;
};

// Collects the five known parameters from a request target: "/auth/callback?code=a%2Fb&state=s"
// gives code "a/b" and state "s". Unknown names are skipped, a repeated one keeps its last value,
// and a missing one stays empty.
Callback read_callback_query(std::string_view target) {
  Callback cb;
  size_t q = target.find('?');
  std::string_view query;
  if (q != std::string_view::npos) {
    query = target.substr(q + 1);
    size_t next = query.find('?');
    if (next != std::string_view::npos) query = query.substr(0, next);
  }
  size_t i = 0;
  while (i <= query.size()) {
    size_t amp = query.find('&', i);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view piece = query.substr(i, amp - i);
    i = amp + 1;
    size_t eq = piece.find('=');
    // Without an equals sign the whole piece is the name and the value stays empty.
    std::string_view key = piece.substr(0, eq);
    std::string_view value;
    if (eq != std::string_view::npos) {
      value = piece.substr(eq + 1);
      size_t eq2 = value.find('=');
      if (eq2 != std::string_view::npos) value = value.substr(0, eq2);
    }
    std::string* slot = key == "code"        ? &cb.code
                        : key == "client_id" ? &cb.client_id
                        : key == "state"     ? &cb.state
                        : key == "error"     ? &cb.error
                        : key == "scope"     ? &cb.scope
                                             : nullptr;
    // Decoded after splitting, so an encoded "&" or "=" inside a value isn't taken for a
    // separator.
    if (slot) *slot = percent_decode(value);
    if (amp == query.size()) break;
  }
  return cb;
}

// The request target: the second white-space separated word of the first line.
std::string_view request_target(std::string_view request) {
  // "GET /auth/callback?state=s HTTP/1.1" gives the middle word. A line with fewer than two words
  // gives an empty target, which the sign-in loop drops.
  std::string_view line = request.substr(0, request.find_first_of("\r\n"));
  auto is_ws = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; };
  size_t i = 0;
  while (i < line.size() && is_ws(line[i])) ++i;
  while (i < line.size() && !is_ws(line[i])) ++i;
  while (i < line.size() && is_ws(line[i])) ++i;
  size_t j = i;
  while (j < line.size() && !is_ws(line[j])) ++j;
  return line.substr(i, j - i);
}

std::string form_value(std::string_view text) { return percent_encode_component(text); }

}  // namespace

// --- endpoints and paths -----------------------------------------------------------------

ChatGptEndpoints chatgpt_endpoints() {
  // Hands out a copy, so the caller's set stays whole when the endpoints are replaced meanwhile.
  std::lock_guard lock(endpoint_state().mutex);
  return endpoint_state().endpoints;
}

void set_chatgpt_endpoints_for_test_driver(ChatGptEndpoints endpoints) {
  std::lock_guard lock(endpoint_state().mutex);
  endpoint_state().endpoints = std::move(endpoints);
}

std::string chatgpt_host_path() { return path_join(app_data_dir(), "chatgpt-host.json"); }
std::string chatgpt_tokens_path() { return path_join(app_data_dir(), "chatgpt-session.json"); }

JsonValue read_chatgpt_host() {
  std::lock_guard lock(host_mutex());
  return read_host_locked();
}

std::optional<JsonValue> read_chatgpt_tokens() {
  // Takes no lock of its own: read_session_locked and end_session_locked call it with the session
  // mutex already held, and locking that again would hang.
  auto record = read_json_object(chatgpt_tokens_path());
  if (!record) return std::nullopt;
  const JsonValue* access = record->find("accessToken");
  // A string is enough, even an empty one, since the access token is blank here while the Secret
  // Service keeps it.
  if (!access || !access->is_string()) return std::nullopt;
  return record;
}

// Accepts both forms a scope may arrive in: the text "a b+c" gives a, b and c, and an array gives
// its string items. Repeated separators add no empty words, and any other kind gives an empty
// list.
std::vector<std::string> read_scope_list(const JsonValue* value) {
  std::vector<std::string> out;
  if (!value) return out;
  if (value->is_string()) {
    std::string word;
    for (char c : value->as_string()) {
      if (c == ' ' || c == '+') {
        if (!word.empty()) out.push_back(std::move(word));
        // Also puts the moved-from word back into a known empty state before it is filled again.
        word.clear();
      } else {
        word.push_back(c);
      }
    }
    if (!word.empty()) out.push_back(std::move(word));
  } else if (value->is_array()) {
    for (const JsonValue& item : value->items())
      if (item.is_string()) out.push_back(item.as_string());
  }
  return out;
}

// Decodes the part between the first two dots as base64 and parses it as JSON; sign-in takes the
// email and name shown in the status from it. A token without a dot or with unreadable content
// gives an empty object, but valid JSON of another kind is passed on, so callers check for an
// object.
JsonValue decode_id_token_claims(std::string_view token) {
  size_t dot = token.find('.');
  if (dot == std::string_view::npos) return JsonValue::object();
  std::string_view part = token.substr(dot + 1);
  part = part.substr(0, part.find('.'));
  std::string bytes;
  uint32_t bits = 0;
  int count = 0;
  for (char c : part) {
    int v = -1;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    if (c >= '0' && c <= '9') v = c - '0' + 52;
    // Both base64 alphabets are accepted: "+" and "-" mean 62, "/" and "_" mean 63.
    if (c == '+' || c == '-') v = 62;
    if (c == '/' || c == '_') v = 63;
    // Skips padding and any other foreign character without failing.
    if (v < 0) continue;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    count += 6;
    // Six bits come in per character and a byte leaves once eight are waiting. "TWE" adds 6, 12
    // and then 4 + 6 bits, giving "M" and "a"; the two bits left over are dropped.
    if (count >= 8) {
      count -= 8;
      bytes.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  auto parsed = json_parse(bytes);
  return parsed.ok() ? std::move(parsed).value() : JsonValue::object();
}

// Built from the two files alone, without asking the service or the network. "connected" therefore
// means that a session file is there, not that its token still works, and "encrypted" repeats the
// marker in that file.
std::string chatgpt_status() {
  JsonValue host = read_chatgpt_host();
  auto tokens = read_chatgpt_tokens();
  JsonValue status = JsonValue::object();
  status.append("connected", JsonValue(tokens.has_value()));
  status.append("email", JsonValue(tokens ? text_or_empty(tokens->find("email")) : std::string()));
  status.append("name", JsonValue(tokens ? text_or_empty(tokens->find("name")) : std::string()));
  const JsonValue* seen = host.find("welcomeSeen");
  status.append("welcomeSeen", JsonValue(seen && seen->is_bool() && seen->as_bool()));
  status.append("encrypted", JsonValue(tokens && names_secret_service(*tokens)));
  return status.serialize();
}

std::atomic<bool>& chatgpt_sign_in_cancelled() {
  // Shared by three places: the sign-in command clears it, the sign-out command sets it, and the
  // waiting loop in chatgpt_sign_in polls it.
  static std::atomic<bool> flag{false};
  return flag;
}

// --- sign-in ---------------------------------------------------------------------------------

Result<std::string> chatgpt_sign_in() {
  const ChatGptEndpoints endpoints = chatgpt_endpoints();
  JsonValue host = read_chatgpt_host();
  std::string host_id = host.find("hostId") && host.find("hostId")->is_string() ? host.find("hostId")->as_string()
                                                                                : std::string(kDefaultHostId);
  // Left by an earlier sign-in. Without it the registration id goes into the address, and the
  // callback has to bring a client id.
  std::optional<std::string> stored_client;
  if (const JsonValue* c = host.find("clientId"); c && c->is_string()) stored_client = c->as_string();

  TARVIK_ASSIGN(Bytes verifier_bytes, random_bytes(32));
  // Stays in the program until the token exchange; the browser address carries just its hash. That
  // ties the code to this sign-in, as PKCE requires.
  std::string verifier = base64url_encode(verifier_bytes);
  // The hash is taken over the encoded text and not the 32 raw bytes, because the encoded text is
  // what the exchange sends for comparison.
  std::string challenge = base64url_encode(sha256(text_bytes(verifier)));
  TARVIK_ASSIGN(Bytes state_bytes, random_bytes(24));
  // Comes back in the callback and shows that it belongs to this attempt.
  std::string state = base64url_encode(state_bytes);
  TARVIK_ASSIGN(Bytes nonce_bytes, random_bytes(24));
  std::string nonce = base64url_encode(nonce_bytes);

  Fd listener(bind_loopback(kSignInPort));
  // When the fixed port is taken, any free one will do, which is why the real port is read back
  // below.
  if (listener.get() < 0) listener.reset(bind_loopback(0));
  if (listener.get() < 0) return fail("Couldn't start local ChatGPT sign-in listener.");
  sockaddr_in bound{};
  socklen_t bound_len = sizeof bound;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&bound), &bound_len) != 0)
    return fail("Couldn't read sign-in port.");
  uint16_t port = ntohs(bound.sin_port);
  int flags = ::fcntl(listener.get(), F_GETFL);
  // accept must not block, or the loop could check neither the deadline nor a cancellation until
  // someone connects.
  if (flags >= 0) ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK);

  // Built once, because the authorize address and the token exchange must name the very same
  // redirect.
  const std::string redirect = "http://127.0.0.1:" + std::to_string(port) + "/auth/callback";
  const std::string client_for_authorize = stored_client ? *stored_client : endpoints.register_client_id;
  std::string address = endpoints.auth_origin;
  address += kAuthorizePath;
  address += "?response_type=code&client_id=";
  address += form_value(client_for_authorize);
  address += "&redirect_uri=";
  address += form_value(redirect);
  address += "&scope=";
  address += form_value(kChatGptScope);
  address += "&resource=";
  address += form_value(endpoints.api_base);
  address += "&state=";
  address += form_value(state);
  address += "&nonce=";
  address += form_value(nonce);
  address += "&code_challenge=";
  address += form_value(challenge);
  address += "&code_challenge_method=S256&ext_agent_host_id=";
  address += form_value(host_id);
  if (!stored_client) address += "&agent_name_hint=Tarvik";

  (void)open_external_url(address);
  // Starts once the browser has been asked to open, so the time before that doesn't count against
  // the user.
  const uint64_t deadline = now_millis() + endpoints.signin_limit_ms;

  Callback done;
  for (;;) {
    if (now_millis() > deadline) return fail("ChatGPT sign-in timed out. Please try again.");
    if (chatgpt_sign_in_cancelled().load()) return fail(std::string(kSignInCancelled));
    int conn_fd;
    do {
      conn_fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    } while (conn_fd < 0 && errno == EINTR);
    if (conn_fd < 0) {
      // The pause between polls, so a cancellation or timeout is noticed within about an eighth of
      // a second while no one connects.
      sleep_ms(120);
      continue;
    }
    Fd conn(conn_fd);
    // On Linux an accepted socket doesn't inherit the listener's non-blocking mode, so a
    // connection that sends nothing would stall the loop; three seconds bound that wait.
    timeval tv{3, 0};
    ::setsockopt(conn.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[8192];
    ssize_t n = ::recv(conn.get(), buf, sizeof buf, 0);
    // A failed, timed-out or empty read becomes an empty request, which has no target and is
    // dropped below.
    std::string request = sanitize_utf8(std::string_view(buf, n > 0 ? static_cast<size_t>(n) : 0));
    std::string_view target = request_target(request);
    // Browsers ask for other things too, such as an icon. Those connections are closed without an
    // answer and the wait goes on.
    if (target.empty() || !target.starts_with("/auth/callback")) {
      conn.reset(-1);
      sleep_ms(120);
      continue;
    }
    Callback cb = read_callback_query(target);
    // A callback from an older tab or another program gets a 400 and doesn't end this attempt. The
    // connection closes with its scope.
    if (cb.state != state) {
      send_all(conn.get(), kBadState);
      continue;
    }
    send_all(conn.get(), kSuccessPage);
    conn.reset(-1);
    if (!cb.error.empty()) return fail("ChatGPT sign-in was cancelled or denied.");
    // Neither an error nor a code: the loop keeps waiting for a callback that carries one.
    if (!cb.code.empty()) {
      done = std::move(cb);
      break;
    }
    sleep_ms(120);
  }

  // The id in the callback wins over the stored one, since a registration may just have issued it.
  std::string client_id = !done.client_id.empty() ? done.client_id : stored_client.value_or("");
  if (client_id.empty()) return fail("ChatGPT didn't finish registering Tarvik. Please try again.");
  // Saved before the exchange, so a registration survives when a later step fails and the next
  // attempt reuses it.
  update_host("clientId", JsonValue(client_id));

  std::string body = "grant_type=authorization_code&client_id=" + form_value(client_id);
  body += "&code=";
  body += form_value(done.code);
  body += "&code_verifier=";
  body += form_value(verifier);
  body += "&redirect_uri=";
  body += form_value(redirect);
  body += "&resource=";
  body += form_value(endpoints.api_base);
  // -f makes curl exit with an error on HTTP 400 and above, so the exit status is enough here. The
  // body goes through standard input, which keeps the code and verifier off the command line.
  ChildCommand exchange{{"curl", "-fsS", "--proto", "=https", "--max-time", "20", "-X", "POST", "-H",
                         "Content-Type: application/x-www-form-urlencoded", "-H", "Accept: application/json",
                         "--data-binary", "@-", "--", token_endpoint()}};
  TARVIK_ASSIGN(Child child, Child::start(exchange, ChildStdio::Pipe, ChildStdio::Pipe, ChildStdio::Pipe));
  TARVIK_ASSIGN(TimedRun run, run_child_with_input(child, text_bytes(body), 30));
  if (!run.status.success()) return fail("ChatGPT token exchange failed. Please try again.");
  auto answer = json_parse(sanitize_utf8(as_chars(run.stdout_bytes)));
  if (!answer.ok()) return fail("Invalid ChatGPT token response.");
  // Guards the lookup against an answer that isn't an object; once this check has passed, the
  // lookups below can rely on one.
  const JsonValue* access = answer->is_object() ? answer->find("access_token") : nullptr;
  if (!access || !access->is_string()) return fail("ChatGPT did not return an access token.");

  std::string id_token = text_or_empty(answer->find("id_token"));
  JsonValue claims = decode_id_token_claims(id_token);
  std::vector<std::string> scopes = read_scope_list(answer->find("scope"));
  // The token answer may leave the scope out; the scope from the callback then stands in.
  if (scopes.empty()) {
    JsonValue callback_scope(done.scope);
    scopes = read_scope_list(&callback_scope);
  }
  bool plan = false;
  for (const auto& s : scopes) plan = plan || s == kPlanScope;
  // Returns before anything is stored, so an earlier session stays as it was, though the client id
  // above is already saved.
  if (!plan)
    return fail("ChatGPT plan use wasn't granted. Continue with ChatGPT again and allow Tarvik to use your plan.");

  JsonValue scope_list = JsonValue::array();
  for (auto& s : scopes) scope_list.push_back(JsonValue(std::move(s)));
  JsonValue tokens = JsonValue::object();
  tokens.append("accessToken", *access);
  tokens.append("refreshToken", JsonValue(text_or_empty(answer->find("refresh_token"))));
  tokens.append("idToken", JsonValue(id_token));
  tokens.append("clientId", JsonValue(client_id));
  tokens.append("email", JsonValue(claims.is_object() ? text_or_empty(claims.find("email")) : std::string()));
  tokens.append("name", JsonValue(claims.is_object() ? text_or_empty(claims.find("name")) : std::string()));
  tokens.append("scopes", std::move(scope_list));
  // Turned into a point in time, in milliseconds: a lifetime of 3600 seconds expires at now +
  // 3600000.
  tokens.append("expiresAt", JsonValue(static_cast<uint64_t>(now_millis() + lifetime_ms(answer->find("expires_in")))));
  {
    std::lock_guard lock(session_state().mutex);
    // Replaces any earlier session and raises the generation, so a renewal still running for the
    // old one drops its result.
    write_session_locked(std::move(tokens));
  }
  return chatgpt_status();
}

// --- renewal and requests ----------------------------------------------------------------

Result<std::string> refresh_chatgpt_token(bool force) {
  // Held to the end, the network request included. The session mutex below is held for short steps
  // only, so a sign-out doesn't have to wait for the server.
  std::lock_guard renewal(token_refresh_lock());
  SessionRead read;
  {
    std::lock_guard lock(session_state().mutex);
    read = read_session_locked();
    if (read.state == SessionRead::State::Ended) {
      // Done under the same lock as the read, so the generation still matches and the leftover
      // file is removed.
      end_session_locked(read.generation);
      return fail(std::string(kSignInEnded));
    }
  }
  if (read.state == SessionRead::State::None) return fail(std::string(kNotSignedIn));
  if (read.state == SessionRead::State::Unreadable) return fail(std::string(kKeyringUnreadable));
  JsonValue& tokens = read.tokens;
  std::string access = text_or_empty(tokens.find("accessToken"));
  const JsonValue* expires = tokens.find("expiresAt");
  // A missing or malformed expiry counts as 0, which leads to a renewal.
  uint64_t expires_at = expires && expires->kind() == JsonValue::Kind::UInt ? expires->as_uint() : 0;
  // The margin treats a token as expired a little early, so it doesn't run out while a request is
  // on its way. `force` skips this for a token the server has just refused.
  if (!force && !access.empty() && now_millis() + kRenewalMarginMs < expires_at) return access;

  std::string refresh = text_or_empty(tokens.find("refreshToken"));
  std::string client_id = text_or_empty(tokens.find("clientId"));
  // A session without its own client id falls back to the one in the host record.
  if (!tokens.find("clientId") || !tokens.find("clientId")->is_string()) {
    JsonValue host = read_chatgpt_host();
    client_id = text_or_empty(host.find("clientId"));
  }
  // Without both parts no renewal can succeed, so the session ends and the user has to sign in
  // again.
  if (refresh.empty() || client_id.empty()) {
    std::lock_guard lock(session_state().mutex);
    end_session_locked(read.generation);
    return fail(std::string(kSignInEnded));
  }
  std::string body = "grant_type=refresh_token&client_id=" + form_value(client_id);
  body += "&refresh_token=";
  body += form_value(refresh);
  body += "&resource=";
  body += form_value(api_base());
  ChildCommand command{{"curl", "-sS", "--proto", "=https", "--max-time", "20", "-X", "POST", "-H",
                        "Content-Type: application/x-www-form-urlencoded", "-H", "Accept: application/json",
                        "--data-binary", "@-"}};
  auto result = run_curl_with_status(command, token_endpoint(), text_bytes(body));
  // No answer from the server says nothing about the session, so it is kept for another try.
  if (!result.ok()) return fail("Couldn't renew your ChatGPT sign-in. Check your internet connection and try again.");
  auto parsed = json_parse(sanitize_utf8(as_chars(result->body)));
  // An answer that isn't a JSON object becomes an empty one, so the checks below go by the status
  // alone.
  JsonValue answer = parsed.ok() && parsed->is_object() ? std::move(parsed).value() : JsonValue::object();
  const JsonValue* new_access = answer.find("access_token");
  if (result->status == 200 && new_access && new_access->is_string() && !new_access->as_string().empty()) {
    // Starts from the old session, so the email, the name and whatever the answer leaves out,
    // often the refresh token, are kept.
    JsonValue renewed = tokens;
    renewed.set("accessToken", *new_access);
    if (const JsonValue* r = answer.find("refresh_token"); r && r->is_string()) renewed.set("refreshToken", *r);
    if (const JsonValue* i = answer.find("id_token"); i && i->is_string()) renewed.set("idToken", *i);
    auto scopes = read_scope_list(answer.find("scope"));
    if (!scopes.empty()) {
      JsonValue list = JsonValue::array();
      for (auto& s : scopes) list.push_back(JsonValue(std::move(s)));
      renewed.set("scopes", std::move(list));
    }
    renewed.set("expiresAt", JsonValue(static_cast<uint64_t>(now_millis() + lifetime_ms(answer.find("expires_in")))));
    std::string token = new_access->as_string();
    {
      std::lock_guard lock(session_state().mutex);
      // The session mutex was free during the request, so the session may have changed; writing
      // without this test could bring back one the user has signed out of.
      if (session_state().generation == read.generation) {
        write_session_locked(std::move(renewed));
        return token;
      }
    }
    // Signed out or signed in again meanwhile: that session stands, this renewal is dropped.
    return current_access_token();
  }
  std::string code = text_or_empty(answer.find("error"));
  static constexpr std::string_view kEnded[] = {
      "invalid_grant",         "invalid_refresh_token",     "token_expired",
      "refresh_token_expired", "refresh_token_invalidated", "refresh_token_reused"};
  // Status 400 or 401 ends the session whatever the code says, and a listed code ends it whatever
  // the status. A 500 without such a code keeps it and asks the user to try again.
  bool ended = result->status == 400 || result->status == 401;
  for (std::string_view e : kEnded) ended = ended || code == e;
  if (ended) {
    std::lock_guard lock(session_state().mutex);
    end_session_locked(read.generation);
    return fail(std::string(kSignInEnded));
  }
  return fail("Couldn't renew your ChatGPT sign-in (" + std::to_string(result->status) + "). Please try again.");
}

Result<PreparedCurl> chatgpt_get_command(std::string_view access_token) {
  std::string header = "Authorization: Bearer ";
  header += access_token;
  // The token goes into a configuration file because command-line arguments can be seen by other
  // processes.
  TARVIK_ASSIGN(TempConfigFile config, write_curl_config(std::span<const std::string>(&header, 1)));
  ChildCommand command{{"curl", "-sS", "--proto", "=https", "--max-time", "15", "-K", config.path()}};
  // The command names the file by its path, so both travel together and the file's owner must live
  // until curl has run.
  return PreparedCurl{std::move(command), std::move(config)};
}

Result<PreparedCurl> chatgpt_stream_command(std::string_view access_token) {
  std::string header = "Authorization: Bearer ";
  header += access_token;
  TARVIK_ASSIGN(TempConfigFile config, write_curl_config(std::span<const std::string>(&header, 1)));
  // Allows 300 seconds where the model list gets 15, since a long answer arrives within this one
  // request.
  ChildCommand command{{"curl", "-sS", "--proto", "=https", "--max-time", "300", "-X", "POST", "-K", config.path(),
                        "-H", "Content-Type: application/json", "-H", "Accept: text/event-stream", "--data-binary",
                        "@-"}};
  return PreparedCurl{std::move(command), std::move(config)};
}

// Sends the request with the stored or renewed token and repeats it once after a 401. A second 401
// goes back to the caller as an ordinary result, so this can't loop.
Result<HttpResult> chatgpt_request(CurlBuilder builder, std::string_view address, std::optional<ByteView> body) {
  TARVIK_ASSIGN(std::string token, refresh_chatgpt_token(false));
  auto once = [&](const std::string& access) -> Result<HttpResult> {
    // Built anew for each attempt, because the configuration file contains the token.
    TARVIK_ASSIGN(PreparedCurl prepared, builder(access));
    auto result = run_curl_with_status(prepared.command, address, body);
    { TempConfigFile gone = std::move(prepared.config); }
    return result;
  };
  TARVIK_ASSIGN(HttpResult first, once(token));
  if (first.status != 401) return first;
  // Forced, since by its expiry time the refused token may still look good.
  TARVIK_ASSIGN(std::string renewed, refresh_chatgpt_token(true));
  return once(renewed);
}

std::vector<ChatGptModel> read_model_list(const JsonValue& body) {
  std::vector<ChatGptModel> out;
  const JsonValue* items = body.is_object() ? body.find("models") : nullptr;
  // The list may be under "models" or "data"; the second is tried when the first is missing or not
  // an array.
  if (!items || !items->is_array()) items = body.is_object() ? body.find("data") : nullptr;
  if (!items || !items->is_array()) return out;
  // Looks at no more than the first 1000 entries, skipped ones included.
  size_t limit = std::min<size_t>(items->items().size(), 1000);
  for (size_t i = 0; i < limit; ++i) {
    const JsonValue& item = items->items()[i];
    if (!item.is_object()) continue;
    // An entry without a visibility is kept; one with any text other than "list" is left out.
    if (const JsonValue* vis = item.find("visibility"); vis && vis->is_string() && vis->as_string() != "list") continue;
    // "slug" goes before "id". A slug that is present but empty or not a string drops the entry;
    // the id isn't tried then.
    const JsonValue* ident = item.find("slug") ? item.find("slug") : item.find("id");
    if (!ident || !ident->is_string() || ident->as_string().empty()) continue;
    const JsonValue* named = nullptr;
    // The first key present supplies the name; if its value isn't a string, the identifier is
    // shown.
    for (std::string_view key : {"display_name", "slug", "id"})
      if (!named) named = item.find(key);
    std::string name = named && named->is_string() ? named->as_string() : ident->as_string();
    out.push_back({ident->as_string(), std::move(name)});
  }
  return out;
}

Result<std::vector<ChatGptModel>> list_chatgpt_models() {
  TARVIK_ASSIGN(HttpResult result, chatgpt_request(chatgpt_get_command, api_base() + "/models", std::nullopt));
  std::string body = sanitize_utf8(as_chars(result.body));
  if (result.status != 200) {
    auto [code, param] = parse_openai_error(body);
    return fail(chatgpt_error_message(code, param, result.status));
  }
  auto parsed = json_parse(body);
  if (!parsed.ok()) return fail("ChatGPT returned an invalid model list.");
  auto models = read_model_list(*parsed);
  // An empty list is a failure, so callers may take the first model without checking.
  if (models.empty()) return fail("ChatGPT listed no models for this account.");
  return models;
}

// {"error":{"code":"x","param":"model"}} gives "x" and "model". Without a string code there, a
// top-level "code" is used. A body that isn't a JSON object gives two empty texts, and the message
// then depends on the HTTP status.
std::pair<std::string, std::string> parse_openai_error(std::string_view body) {
  auto parsed = json_parse(body);
  JsonValue root = parsed.ok() ? std::move(parsed).value() : JsonValue::object();
  if (!root.is_object()) return {};
  const JsonValue* error = root.find("error");
  std::string code, param;
  if (error && error->is_object() && error->find("code") && error->find("code")->is_string())
    code = error->find("code")->as_string();
  else
    code = text_or_empty(root.find("code"));
  if (error && error->is_object()) param = text_or_empty(error->find("param"));
  return {code, param};
}

// A known code decides before the status does. Status 0 stands for a failure reported inside a
// stream, where HTTP itself had answered 200.
std::string chatgpt_error_message(std::string_view code, std::string_view param, uint16_t status) {
  const std::string usage = "You've reached a ChatGPT usage limit. See " + chatgpt_endpoints().usage_url + ".";
  const std::string plan_denied =
      "ChatGPT didn't allow Tarvik to use your plan. Sign out of ChatGPT in Ask AI and continue with ChatGPT again.";
  const std::string unconfirmed =
      "ChatGPT couldn't confirm your plan. Sign out of ChatGPT in Ask AI and continue with ChatGPT again.";
  const std::string unavailable = "ChatGPT is temporarily unavailable. Please try again in a moment.";
  if (code == "chatpass_v2_scope_not_authorized" || code == "chatpass_v2_invalid_authorization_context")
    return plan_denied;
  if (code == "subscription_sharing_invalid_user") return unconfirmed;
  if (code == "subscription_sharing_user_unavailable" || code == "subscription_sharing_usage_unavailable")
    return unavailable;
  if (code == "subscription_sharing_user_not_eligible")
    return "Your ChatGPT plan can't be used in other apps. Choose another AI in Ask AI.";
  if (code == "subscription_sharing_usage_limit_exceeded") return usage;
  if (code == "subscription_sharing_unsupported_capability") {
    if (param.empty() || param == "model")
      return "This ChatGPT model isn't available with your plan. Choose another model.";
    std::string s = "ChatGPT doesn't support this request (";
    s += param;
    s += "). Please try another model.";
    return s;
  }
  switch (status) {
    case 0: return "ChatGPT couldn't answer. Please try again.";
    case 401: return unconfirmed;
    case 403: return "ChatGPT refused this request for your account or region.";
    case 429: return usage;
    case 503: return unavailable;
    default: break;
  }
  std::string s = "ChatGPT couldn't answer (";
  s += std::to_string(status);
  s += "). Please try again.";
  return s;
}

// Reads a complete event stream after curl has ended, line by line. Text pieces add up until a
// final event decides: completed gives the answer, while incomplete, failed and error give a
// sentence. Lines other than "data:" and data that isn't JSON are skipped.
Result<std::string> read_answer_stream(std::string_view stream) {
  std::string answer;
  size_t pos = 0;
  while (pos < stream.size()) {
    size_t end = stream.find('\n', pos);
    // The last line may come without a line break.
    if (end == std::string_view::npos) end = stream.size();
    std::string_view raw = stream.substr(pos, end - pos);
    pos = end + 1;
    // Most lines need no copy: only a non-ASCII edge asks for the Unicode trim.
    std::string line_copy;
    std::string_view line = trimmed_view(raw, line_copy);
    if (!line.starts_with("data:")) continue;
    std::string data_copy;
    std::string_view data = trimmed_view(line.substr(5), data_copy);
    if (data.empty() || data == "[DONE]") continue;
    auto parsed = json_parse(data);
    if (!parsed.ok()) continue;
    const JsonValue& event = *parsed;
    std::string type = event.is_object() ? text_or_empty(event.find("type")) : std::string();
    if (type == "response.output_text.delta") {
      if (const JsonValue* d = event.find("delta"); d && d->is_string()) answer += d->as_string();
    } else if (type == "response.completed") {
      // The collected pieces are the answer. The full output in this event is read just when they
      // are blank, otherwise the text would appear twice.
      if (only_space(answer)) {
        const JsonValue* output = at_path(event, {"response", "output"});
        if (output && output->is_array()) {
          for (const JsonValue& item : output->items()) {
            const JsonValue* content = item.is_object() ? item.find("content") : nullptr;
            if (!content || !content->is_array()) continue;
            for (const JsonValue& part : content->items())
              if (part.is_object() && part.find("text") && part.find("text")->is_string())
                answer += part.find("text")->as_string();
          }
        }
      }
      if (only_space(answer)) return fail("ChatGPT returned an empty answer. Please try again.");
      return answer;
    } else if (type == "response.incomplete") {
      return fail("The answer was cut short. Try a shorter question or a smaller selection.");
    } else if (type == "error" || type == "response.failed") {
      // The code may sit in three places, tried from the most deeply nested to the top level.
      const JsonValue* code = at_path(event, {"response", "error", "code"});
      if (!code) code = at_path(event, {"error", "code"});
      if (!code) code = event.find("code");
      const JsonValue* param = at_path(event, {"response", "error", "param"});
      if (!param) param = at_path(event, {"error", "param"});
      return fail(chatgpt_error_message(text_or_empty(code), text_or_empty(param), 0));
    }
  }
  // No final event arrived, so the pieces collected so far are dropped and not passed off as a
  // whole answer.
  return fail("The connection to ChatGPT ended early. Please try again.");
}

// Without an image the content is the plain input text. With one it is a list of two parts, the
// text first and then the PNG as a data URL.
std::string chatgpt_answer_body(std::string_view model, std::string_view system, std::string_view input,
                                std::string_view image_base64) {
  JsonValue content;
  if (!image_base64.empty()) {
    JsonValue text_part = JsonValue::object();
    text_part.append("type", JsonValue("input_text"));
    text_part.append("text", JsonValue(input));
    JsonValue image_part = JsonValue::object();
    image_part.append("type", JsonValue("input_image"));
    std::string url = "data:image/png;base64,";
    url += image_base64;
    image_part.append("image_url", JsonValue(std::move(url)));
    content = JsonValue::array({std::move(text_part), std::move(image_part)});
  } else {
    content = JsonValue(input);
  }
  JsonValue message = JsonValue::object();
  message.append("role", JsonValue("user"));
  message.append("content", std::move(content));
  JsonValue body = JsonValue::object();
  body.append("model", JsonValue(model));
  body.append("instructions", JsonValue(system));
  body.append("input", JsonValue::array({std::move(message)}));
  body.append("store", JsonValue(false));
  body.append("stream", JsonValue(true));
  return body.serialize();
}

// --- commands ------------------------------------------------------------------------------

Reply chatgpt_signin_command(const CommandContext&, CallArgs&) {
  // Clears what an earlier sign-out left behind; without this the new sign-in would stop on its
  // first pass.
  chatgpt_sign_in_cancelled().store(false);
  auto status = chatgpt_sign_in();
  if (!status.ok()) return Reply::error(status.error());
  return Reply::text(std::move(status).value());
}

Reply chatgpt_status_command(const CommandContext&, CallArgs&) { return Reply::text(chatgpt_status()); }

Reply chatgpt_signout_command(const CommandContext&, CallArgs&) {
  // Set first, so a sign-in still waiting for the browser gives up at its next poll.
  chatgpt_sign_in_cancelled().store(true);
  uint64_t generation;
  {
    std::lock_guard lock(session_state().mutex);
    ::unlink(chatgpt_tokens_path().c_str());
    // Raised together with the removal, so a renewal in flight can't write the session back.
    generation = ++session_state().generation;
  }
  // The item goes on a worker, unless a new sign-in has stored its own meanwhile.
  run_secret_task([generation] {
    std::lock_guard lock(session_state().mutex);
    if (session_state().generation == generation) (void)secret_clear(kChatGptSessionItem);
  });
  return Reply::text(chatgpt_status());
}

Reply chatgpt_welcome_seen_command(const CommandContext&, CallArgs&) {
  update_host("welcomeSeen", JsonValue(true));
  return Reply::json(true);
}

// Failures travel inside the answer with ok set to false, not as an error reply, so the receiver
// has to look at "ok".
Reply chatgpt_models_command(const CommandContext&, CallArgs&) {
  auto models = list_chatgpt_models();
  JsonValue answer = JsonValue::object();
  if (models.ok()) {
    JsonValue list = JsonValue::array();
    for (auto& m : *models) {
      JsonValue entry = JsonValue::object();
      entry.append("id", JsonValue(std::move(m.id)));
      entry.append("name", JsonValue(std::move(m.name)));
      list.push_back(std::move(entry));
    }
    answer.append("ok", JsonValue(true));
    answer.append("models", std::move(list));
  } else {
    answer.append("ok", JsonValue(false));
    answer.append("error", JsonValue(models.error()));
    // Looked up after the failure: a renewal that ended the session has removed the file by now,
    // and the code then says "signed_out".
    answer.append("code", JsonValue(read_chatgpt_tokens() ? "" : "signed_out"));
  }
  return Reply::text(answer.serialize());
}

Reply chatgpt_ask_command(const CommandContext&, CallArgs& args) {
  std::string model = trim_unicode_space(args.text("model"));
  if (model.empty()) {
    auto models = list_chatgpt_models();
    if (!models.ok()) return Reply::error(models.error());
    // front() is valid because list_chatgpt_models fails on an empty list.
    model = models->front().id;
  }
  std::string image = args.optional_text("imageBase64").value_or("");
  std::string body = chatgpt_answer_body(model, args.text("system"), args.text("input"), image);
  auto result = chatgpt_request(chatgpt_stream_command, api_base() + "/responses", text_bytes(body));
  if (!result.ok()) return Reply::error(result.error());
  std::string stream = sanitize_utf8(as_chars(result->body));
  // A refused request carries a JSON error and no event stream, so the two bodies need different
  // readers.
  if (result->status != 200) {
    auto [code, param] = parse_openai_error(stream);
    return Reply::error(chatgpt_error_message(code, param, result->status));
  }
  auto answer = read_answer_stream(stream);
  if (!answer.ok()) return Reply::error(answer.error());
  return Reply::text(std::move(answer).value());
}

}  // namespace tarvik::app
