// The JSON API: routing of /api/v1/, the caller's identity (cookie with CSRF token, Basic
// credentials, anonymous use), logins, sessions and their uploads. Requests come from a
// connection thread (web/HTTPServer), one request to a connection; an upload's body is read
// straight from the connection into the Session, as the protocol's putFile is.
#include "daemon/ApiServer.h"

#include <sys/stat.h>

#include <climits>
#include <ctime>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "config/Config.h"
#include "daemon/Accounts.h"
#include "daemon/AdministratorCheck.h"
#include "daemon/ApiBurn.h"
#include "daemon/ApiCredentials.h"
#include "daemon/ApiDocument.h"
#include "daemon/ApiJobView.h"
#include "daemon/ApiLogins.h"
#include "daemon/ApiSessions.h"
#include "daemon/LoginThrottle.h"
#include "foundation/DecimalNumber.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "jobs/JobHistoryFile.h"
#include "jobs/JobRegistry.h"
#include "jobs/JobReport.h"
#include "net/BufferedInputStream.h"
#include "net/InputStreamFile.h"
#include "store/Session.h"
#include "store/Store.h"
#include "web/ApiExchange.h"
#include "web/ApiPath.h"

namespace emberd {

namespace {

using nlohmann::json;

// Answers each request of the API on the thread that brought it. serve() strips /api/v1 and
// route() picks the handler; the document and the login come first, and for the rest identify()
// turns credentials or cookie into a Caller. Open sessions lie in apiSessions under the caller's
// storeUser and the session's ID; work on one holds its lock, and burn() moves it from there into
// a job. Failures of the store arrive as thrown Exception pointers, which refusingFailures() turns
// into JSON refusals.
constexpr std::int64_t kCdBytes = 737280000;
// 2,295,104 blocks of 2,048 bytes.
constexpr std::int64_t kDvdBytes = 4700372992;
constexpr std::int64_t kBdBytes = 25025314816;  // a single-layer BD, 12,219,392 blocks

// The kind is the word that scripts test, so it has to be in the error list of ApiDocument; the
// message is for people.
void refuse(ApiExchange& exchange, int status, const char* kind, const std::string& message) {
  exchange.respond(status, json{{"error", kind}, {"message", message}}.dump());
}

void answer(ApiExchange& exchange, int status, const json& body,
            const std::vector<std::string>& headerLines = {}) {
  exchange.respond(status, body.dump(), headerLines);
}

// Decides where identify() demands the CSRF token and where an expired cookie is an error. A new
// method that changes something has to be added here.
bool changes(const ApiExchange& exchange) {
  const std::string& method = exchange.method();
  return method == "POST" || method == "PUT" || method == "DELETE";
}

/// The cookie of a login, for the port the request came on.
std::string setCookie(const ApiExchange& exchange, const std::string& value, int maxAge) {
  std::string line = std::string("Set-Cookie: ") + ApiServer::kCookie + "=" + value +
                     "; Path=/; HttpOnly; SameSite=Strict; Max-Age=" + std::to_string(maxAge);
  // Only on TLS, because a browser does not send a Secure cookie back over plain HTTP. logout()
  // calls this with an empty value and Max-Age 0, which makes the browser drop the cookie.
  if (exchange.secure()) line += "; Secure";
  return line;
}

/// The account's own ID, as the protocol's login makes it (":" stands as "_" in the file).
std::string accountID(std::string id) {
  // "anna:x" becomes "anna_x". As no account ID holds a colon after this, none can coincide with
  // the ":web-..." names that ApiLogins gives to anonymous visitors.
  for (char& ch : id) {
    if (ch == ':') ch = '_';
  }
  return id;
}

/// The store's failures as the API names them.
void refuseFailure(ApiExchange& exchange, const std::string& message) {
  struct Mapping {
    const char* message;
    int status;
    const char* kind;
    const char* text;  // null: the store's own message
  };
  static const Mapping kMappings[] = {
      {"session to big", 413, "too_large", "the file does not fit the session's size limit"},
      {"out of disk space", 507, "no_space", nullptr},
      {"file to big", 507, "no_space", nullptr},
      {"The session ID is already active.", 409, "conflict", nullptr},
      {"Cannot remove an active session.", 409, "conflict", nullptr},
      {"Waiting for session cancelled.", 503, "unavailable", "every session slot is in use"},
      {"unexpected end of inStream", 400, "bad_request", "the body ended before its length"},
      {"file name too long", 400, "bad_request", nullptr},
      {"invalid file name", 400, "bad_request", nullptr},
  };
  // The whole message is compared, so the wording in the table, "to big" included, must stay
  // exactly as it is thrown. A message that no longer matches ends as a 500 below.
  for (const Mapping& mapping : kMappings) {
    if (message == mapping.message) {
      refuse(exchange, mapping.status, mapping.kind, mapping.text ? mapping.text : message);
      return;
    }
  }
  // These messages are matched by their beginning only, whatever follows it.
  if (message.starts_with("cannot store file") || message.starts_with("file name contains")) {
    refuse(exchange, 400, "bad_request", message);
    return;
  }
  log.write(2, emptyString + "API: " + message.c_str());
  refuse(exchange, 500, "internal", message);
}

/// Runs `work`, sending an Exception it throws as the API's refusal.
template <class Work>
void refusingFailures(ApiExchange& exchange, Work&& work) {
  // Exceptions are thrown as pointers, and the handler takes ownership so that the object is
  // deleted. `work` should send its answer as its last step: if it threw after answering, a second
  // response would follow. A return inside `work` leaves only the lambda, not the calling method.
  try {
    work();
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    refuseFailure(exchange, owned->message.cString());
  }
}

/// The octal mode of X-Emberd-Mode (default 644); nothing when it is no mode.
std::optional<int> modeHeader(const ApiExchange& exchange) {
  const std::string* text = exchange.header("x-emberd-mode");
  if (text == nullptr) return 0644;
  if (text->empty() || text->size() > 4) return std::nullopt;
  // "755" runs 7, then 7*8+5 = 61, then 61*8+5 = 493, which is 0755. Four digits at most keep the
  // result within 07777.
  int mode = 0;
  for (char ch : *text) {
    if (ch < '0' || ch > '7') return std::nullopt;
    mode = mode * 8 + (ch - '0');
  }
  return mode;
}

/// The modification time of X-Emberd-Mtime in seconds since the epoch (default now).
std::optional<std::time_t> mtimeHeader(const ApiExchange& exchange) {
  const std::string* text = exchange.header("x-emberd-mtime");
  if (text == nullptr) return std::time(nullptr);
  // The range starts at 0 and ends at INT_MAX, so times before 1970 are refused and the cast below
  // cannot overflow.
  std::optional<long long> seconds = parseDecimal(*text, 0, INT_MAX);
  if (!seconds) return std::nullopt;
  return static_cast<std::time_t>(*seconds);
}

/// The regular files of a session's data tracks, with their path inside the track.
json listFiles(const Session& session, std::int64_t& total) {
  namespace fs = std::filesystem;
  json files = json::array();
  std::error_code error;
  for (const fs::directory_entry& track : fs::directory_iterator(session.dir().cString(), error)) {
    const std::string name = track.path().filename().string();
    // is_directory follows symbolic links, hence the separate test: a link named like a track must
    // not lead the listing out of the session.
    if (!name.starts_with("track") || !track.is_directory(error) || track.is_symlink(error))
      continue;
    for (auto it = fs::recursive_directory_iterator(track.path(), error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      struct stat status {};
      // lstat looks at the entry itself, so a symbolic link is not taken for the regular file it
      // points to.
      if (lstat(it->path().c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
      char mode[8];
      std::snprintf(mode, sizeof mode, "%o", status.st_mode & 07777);
      // The track's directory is cut off: "a/b.txt" inside "track01" is listed as "a/b.txt".
      files.push_back({{"path", it->path().lexically_relative(track.path()).string()},
                       {"size", static_cast<std::int64_t>(status.st_size)},
                       {"mode", mode},
                       {"mtime", static_cast<std::int64_t>(status.st_mtime)}});
      // Added to what the caller passed in, so `total` has to start at 0.
      total += status.st_size;
    }
  }
  return files;
}

/// Whose a request is, as the registry's owner rule sees it: the account, or for an anonymous
/// visitor its address.
JobOwner ownerOf(const ApiServer::Caller& caller, const ApiExchange& exchange) {
  return JobOwner{caller.account, "web", exchange.peerAddress()};
}

bool mayReach(const JobOwner& asking, const JobSnapshot& job) {
  return asking.sameAs(job.owner) || isAdministrator(asking);
}

/// The job `id` (decimal) among the running and the ended ones kept; nothing when unknown.
std::optional<JobSnapshot> findJob(std::string_view id) {
  // The range makes the casts to int below lossless; "0" or "2147483648" is simply an unknown job.
  // The running jobs are asked before the ended ones, because the other order could miss a job
  // that ends between the two looks.
  std::optional<long long> number = parseDecimal(id, 1, INT_MAX);
  if (!number) return std::nullopt;
  if (std::shared_ptr<Job> running = jobRegistry.find(static_cast<int>(*number))) {
    return running->snapshot();
  }
  for (const JobSnapshot& ended : jobRegistry.ended()) {
    if (ended.id == *number) return ended;
  }
  return std::nullopt;
}

// A missing key and a value of another type both give an empty text: {"id": 7} is treated like a
// body without an ID.
std::string textOf(const json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

void ApiServer::start() {
  // Static because the installed pointer must stay valid for as long as requests can come in.
  static ApiServer server;
  ApiService::install(&server);
  // Sessions kept for clients that went away give their slots back after the idle time.
  std::thread([] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(5));
      // The store and the idle time are read anew in each round: there may be no spool yet, and a
      // changed timeout takes effect within seconds.
      if (Store* current = store.load()) {
        apiSessions.expire(*current, std::chrono::seconds(ApiLogins::idleSeconds()));
      }
    }
  }).detach();
}

void ApiServer::serve(ApiExchange& exchange) {
  std::vector<std::string_view> parts = ApiPath::segments(exchange.path());
  if (parts.size() < 2 || parts[0] != "api" || parts[1] != "v1") {
    refuse(exchange, 404, "not_found", "no such API (this server has /api/v1/)");
    return;
  }
  // "/api/v1/jobs/5" leaves {"jobs", "5"}, so route() counts its parts from the resource.
  parts.erase(parts.begin(), parts.begin() + 2);
  route(exchange, parts);
}

// The order of the checks matters. The document and the login need no caller, unknown resources
// are refused before credentials are examined, and "me" and "logout" come before requireUse(), so
// that they answer even where anonymous use is not permitted.
void ApiServer::route(ApiExchange& exchange, const std::vector<std::string_view>& parts) {
  const std::string& method = exchange.method();
  const size_t count = parts.size();
  auto is = [&](size_t index, const char* word) { return index < count && parts[index] == word; };
  auto wrongMethod = [&] { refuse(exchange, 405, "bad_request", "method not allowed here"); };

  if (count == 1 && is(0, "openapi.json")) {
    if (method != "GET" && method != "HEAD") return wrongMethod();
    return openAPI(exchange);
  }
  if (count == 1 && is(0, "login")) {
    if (method != "POST") return wrongMethod();
    return login(exchange);
  }
  // With "sessions" any depth passes here; a longer path that fits neither "burn" nor "files"
  // reaches the 404 at the end.
  const bool known =
      (count == 1 && (is(0, "me") || is(0, "logout") || is(0, "sessions") || is(0, "jobs"))) ||
      (count >= 2 && is(0, "sessions")) || (count == 2 && is(0, "jobs")) ||
      (count == 3 && is(0, "jobs") && is(2, "report"));
  if (!known) return refuse(exchange, 404, "not_found", "no such resource");
  std::optional<Caller> caller = identify(exchange);
  // identify() has already sent the refusal when it returns nothing, so a second answer must not
  // follow. The same holds for requireUse() below.
  if (!caller) return;

  if (is(0, "me"))
    return method == "GET" || method == "HEAD" ? me(exchange, *caller) : wrongMethod();
  if (is(0, "logout")) return method == "POST" ? logout(exchange, *caller) : wrongMethod();
  if (!requireUse(exchange, *caller)) return;
  if (is(0, "jobs")) {
    if (count == 1)
      return method == "GET" || method == "HEAD" ? listJobs(exchange, *caller) : wrongMethod();
    if (count == 3) {
      return method == "GET" || method == "HEAD" ? showReport(exchange, *caller, parts[1])
                                                 : wrongMethod();
    }
    if (method == "GET" || method == "HEAD") return showJob(exchange, *caller, parts[1]);
    if (method == "DELETE") return cancelJob(exchange, *caller, parts[1]);
    return wrongMethod();
  }
  if (count == 1) return method == "POST" ? openSession(exchange, *caller) : wrongMethod();

  std::optional<std::string> id = ApiPath::decode(parts[1]);
  // The ID is checked after decoding, because an encoded character could otherwise bring in a "/".
  // From here on the handlers get only IDs that passed.
  if (!id || !validSessionID(*id)) return refuse(exchange, 404, "not_found", "no such session");
  if (count == 2) {
    if (method == "GET" || method == "HEAD") return showSession(exchange, *caller, *id);
    if (method == "DELETE") return deleteSession(exchange, *caller, *id);
    return wrongMethod();
  }
  if (count == 3 && is(2, "burn")) {
    return method == "POST" ? burn(exchange, *caller, *id) : wrongMethod();
  }
  if (count >= 4 && is(2, "files")) {
    if (method != "PUT") return wrongMethod();
    // The encoded rest of the path behind ".../files/".
    const std::string_view path = exchange.path();
    // The parts are views into the text of exchange.path(), which is what makes this subtraction
    // valid. In "/api/v1/sessions/h/files/a/b.txt" parts[3] is "a" at offset 25, and the handler
    // gets "a/b.txt", still encoded and with its slashes.
    const size_t start = static_cast<size_t>(parts[3].data() - path.data());
    return putFile(exchange, *caller, *id, path.substr(start));
  }
  refuse(exchange, 404, "not_found", "no such resource");
}

// A request that changes something and comes with the cookie carries the login's token: a
// page of another site that makes the browser send the cookie cannot know it.
std::optional<ApiServer::Caller> ApiServer::identify(ApiExchange& exchange) {
  Caller caller;
  // An Authorization header takes precedence over a cookie: when it is refused, the cookie is not
  // tried. The peer is checked before the password, so from a peer that is not accepted no
  // password is verified.
  if (const std::string* authorization = exchange.header("authorization")) {
    if (!ApiCredentials::acceptedFrom(exchange.peerAddress(), exchange.secure())) {
      refuse(exchange, 403, "forbidden",
             "Basic credentials are accepted only on the TLS port or from this machine");
      return std::nullopt;
    }
    std::optional<ApiCredentials> credentials = ApiCredentials::parse(*authorization);
    if (!credentials) {
      refuse(exchange, 401, "login_failed", "credentials expected as Basic account:password");
      return std::nullopt;
    }
    try {
      String hash;
      loginThrottle.attempt(exchange.peerAddress(), credentials->account, [&] {
        return accounts.verify(credentials->account.c_str(), credentials->password.c_str(), hash);
      });
    } catch (Exception* e) {
      std::unique_ptr<Exception> owned(e);
      // The throttle's refusal is told apart by its message. Anything else thrown gets one and the
      // same text, which does not say whether the account or the password was wrong.
      const bool busy = owned->message.equals(LoginThrottle::kBusyRefusal);
      refuse(exchange, busy ? 429 : 401, busy ? "throttled" : "login_failed",
             busy ? LoginThrottle::kBusyRefusal : "wrong account or password");
      return std::nullopt;
    }
    caller.account = accountID(credentials->account);
    caller.storeUser = caller.account;
    // The cookie and the token stay empty on this path, so no CSRF token is demanded and a logout
    // has nothing to close.
    return caller;
  }
  caller.cookie = exchange.cookie(kCookie);
  if (caller.cookie.empty()) return caller;
  std::optional<ApiLogins::Login> login = apiLogins.find(caller.cookie);
  if (!login) {
    // A changing request with a dead cookie is refused, since it would otherwise run as an
    // anonymous one. A reading request goes on as anonymous, which lets a page ask "me" and find
    // out that it is logged out.
    if (changes(exchange)) {
      refuse(exchange, 401, "login_required", "the login has expired; log in again");
      return std::nullopt;
    }
    caller.cookie.clear();
    return caller;
  }
  if (changes(exchange)) {
    const std::string* token = exchange.header("x-csrf-token");
    if (token == nullptr || !ApiLogins::sameToken(*token, login->csrfToken)) {
      refuse(exchange, 403, "csrf", "the request lacks the X-CSRF-Token of its login");
      return std::nullopt;
    }
  }
  caller.account = login->account;
  caller.storeUser = login->storeUser;
  caller.csrfToken = login->csrfToken;
  return caller;
}

// An account may always go on; a caller without one only while the configuration allows anonymous
// use.
bool ApiServer::requireUse(ApiExchange& exchange, const Caller& caller) {
  if (!caller.account.empty() || config.anonymousUse) return true;
  refuse(exchange, 401, "login_required", "Anonymous use is not permitted.");
  return false;
}

void ApiServer::me(ApiExchange& exchange, const Caller& caller) {
  // One snapshot, so that both settings below come from the same state of the configuration.
  const std::shared_ptr<const Config> values = config.snapshot();
  Store* spool = store.load();
  std::int64_t free = 0;
  if (spool != nullptr) {
    // The spool may hold more than a limit that was lowered later; the difference is then negative
    // and is shown as 0.
    free = std::max<std::int64_t>(0, spool->maxSizeInKBytes() - spool->sizeInKBytes()) * 1024;
  }
  // Widened before the shift: 4096 MB are 4294967296 bytes, which a 32-bit int cannot hold.
  const std::int64_t sessionBytes = static_cast<std::int64_t>(values->maxMBytesPerSession) << 20;
  json body{
      {"account", caller.account.empty() ? json(nullptr) : json(caller.account)},
      {"anonymous_allowed", values->anonymousUse},
      {"csrf_token", caller.csrfToken.empty() ? json(nullptr) : json(caller.csrfToken)},
      {"limits",
       {{"session_bytes", sessionBytes},
        {"spool_free_bytes", free},
        {"media", {{"cd", kCdBytes}, {"dvd", kDvdBytes}, {"bd", kBdBytes}}}}},
  };
  answer(exchange, 200, body);
}

// The password is checked as the protocol's login checks it, through the same throttle; it
// is never logged (the access line holds the URI only).
void ApiServer::login(ApiExchange& exchange) {
  std::string text;
  if (!readJSONObject(exchange, text)) return;
  const json body = json::parse(text);
  const std::string account = textOf(body, "account");
  std::string password = textOf(body, "password");
  // A NUL is refused because c_str() would end there: the account check would see a shorter name
  // than the one the login is opened for.
  if (account.empty() || password.empty() || account.find('\0') != std::string::npos ||
      password.find('\0') != std::string::npos) {
    return refuse(exchange, 400, "bad_request", "account and password expected");
  }
  try {
    String hash;
    loginThrottle.attempt(exchange.peerAddress(), account,
                          [&] { return accounts.verify(account.c_str(), password.c_str(), hash); });
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    const bool busy = owned->message.equals(LoginThrottle::kBusyRefusal);
    return refuse(exchange, busy ? 429 : 401, busy ? "throttled" : "login_failed",
                  busy ? LoginThrottle::kBusyRefusal : "wrong account or password");
  }
  std::fill(password.begin(), password.end(), '\0');
  const std::string old = exchange.cookie(kCookie);
  // The login of the old cookie ends only after the new one has succeeded; a failed attempt leaves
  // it as it was.
  if (!old.empty()) apiLogins.close(old);
  const std::string id = accountID(account);
  const std::string cookie = apiLogins.open(id);
  // open() returns only the cookie, so the token is fetched by a look-up. The entry could already
  // have been pushed out of a full table by other logins, hence the test below.
  const std::optional<ApiLogins::Login> opened = apiLogins.find(cookie);
  log.write(
      3, emptyString + "API: login of " + id.c_str() + " from " + exchange.peerAddress().c_str());
  answer(exchange, 200, {{"account", id}, {"csrf_token", opened ? opened->csrfToken : ""}},
         {setCookie(exchange, cookie, ApiLogins::idleSeconds())});
}

// With Basic credentials or without a login there is nothing to close; the answer is the same 204,
// and the browser is told to drop the cookie.
void ApiServer::logout(ApiExchange& exchange, const Caller& caller) {
  if (!caller.cookie.empty()) apiLogins.close(caller.cookie);
  exchange.respond(204, "", {setCookie(exchange, "", 0)});
}

// An anonymous visitor cannot choose the names of its sessions (as in the protocol), and gets
// a login of its own with its first one, so that no one else reaches them.
void ApiServer::openSession(ApiExchange& exchange, Caller caller) {
  std::string text = "{}";
  // The body is optional. Without a Content-Length, or with one of 0, the text stays "{}" and the
  // request is treated as if no ID were given; readJSONObject() would refuse the missing length.
  if (exchange.contentLength() != 0 && exchange.header("content-length") != nullptr &&
      !readJSONObject(exchange, text)) {
    return;
  }
  const json body = json::parse(text);
  std::string id = textOf(body, "id");
  const bool anonymous = caller.account.empty();
  if (!anonymous && !id.empty() && !validSessionID(id)) {
    return refuse(exchange, 400, "bad_request",
                  "a session ID is 1 to 64 letters, digits, '-', '_' or '.', not first");
  }
  Store* spool = storeOr503(exchange);
  if (spool == nullptr) return;
  std::vector<std::string> headerLines;
  json created;
  // Only a visitor without a live login gets a new one; with its cookie it keeps its storeUser and
  // so reaches its earlier sessions. This comes after the spool check, so a missing spool makes no
  // login.
  if (anonymous && caller.storeUser.empty()) {
    const std::string cookie = apiLogins.open("");
    const std::optional<ApiLogins::Login> login = apiLogins.find(cookie);
    if (!login) return refuse(exchange, 500, "internal", "no login could be made");
    caller.storeUser = login->storeUser;
    created["csrf_token"] = login->csrfToken;
    headerLines.push_back(setCookie(exchange, cookie, ApiLogins::idleSeconds()));
  }
  refusingFailures(exchange, [&] {
    // An ID that an anonymous visitor sends is replaced without an error; the answer tells the ID
    // in use.
    if (anonymous || id.empty()) id = spool->newSessionID(caller.storeUser.c_str()).cString();
    apiSessions.open(*spool, caller.storeUser, id, anonymous);
    created["id"] = id;
    answer(exchange, 201, created, headerLines);
  });
}

void ApiServer::showSession(ApiExchange& exchange, const Caller& caller, const std::string& id) {
  std::shared_ptr<ApiSessions::Open> open = apiSessions.find(caller.storeUser, id);
  if (!open) return refuse(exchange, 404, "not_found", "no such session open");
  // Waits while an upload or another request works on the session. The pointer is tested again
  // under the lock, because the session may have ended in the meantime.
  std::lock_guard<std::mutex> working(open->lock);
  if (!open->session) return refuse(exchange, 404, "not_found", "no such session open");
  std::int64_t total = 0;
  json files = listFiles(*open->session, total);
  answer(exchange, 200, {{"id", id}, {"size_bytes", total}, {"files", std::move(files)}});
}

void ApiServer::deleteSession(ApiExchange& exchange, const Caller& caller, const std::string& id) {
  Store* spool = storeOr503(exchange);
  if (spool == nullptr) return;
  std::shared_ptr<ApiSessions::Open> open = apiSessions.take(caller.storeUser, id);
  // Closed before it is removed, as the store refuses to remove an active session. If the session
  // is still open elsewhere, that refusal becomes a 409.
  if (open) ApiSessions::close(*spool, *open);
  refusingFailures(exchange, [&] {
    // A session of an account stays in the spool when it is closed: it goes here.
    const String name = Store::sessionName(caller.storeUser.c_str(), id.c_str());
    const bool stored = !Store::isAnonymousName(name.cString()) &&
                        Session::isSessionDir(spool->sessionPath(name.cString()).cString());
    if (stored) spool->removeSession(name.cString());
    // An anonymous session is never counted as stored, so it can be deleted only while it is open
    // here. For an account either is enough, open or lying in the spool.
    if (!open && !stored) return refuse(exchange, 404, "not_found", "no such session");
    exchange.respond(204, "");
  });
}

// The body goes from the connection through the Session's upload path: written without a name
// (or under a temporary one) and named only once its last byte is in, so a client that stops
// early leaves nothing.
void ApiServer::putFile(ApiExchange& exchange, const Caller& caller, const std::string& id,
                        std::string_view encodedPath) {
  // Length, path, headers and session are all checked before allowBody(), so a refused upload is
  // turned away before its body is read.
  const long long length = exchange.contentLength();
  if (length == ApiExchange::kNoLength) {
    return refuse(exchange, 411, "length_required", "an upload needs its Content-Length");
  }
  if (length == ApiExchange::kBadLength) {
    return refuse(exchange, 400, "bad_request", "Content-Length is no byte count");
  }
  std::optional<std::string> path = ApiPath::filePath(encodedPath);
  if (!path) {
    return refuse(exchange, 400, "bad_request",
                  "a file's path has no empty, '.' or '..' parts and no NUL");
  }
  std::optional<int> mode = modeHeader(exchange);
  std::optional<std::time_t> mtime = mtimeHeader(exchange);
  if (!mode || !mtime) {
    return refuse(exchange, 400, "bad_request", "X-Emberd-Mode is octal, X-Emberd-Mtime seconds");
  }
  std::shared_ptr<ApiSessions::Open> open = apiSessions.find(caller.storeUser, id);
  if (!open) return refuse(exchange, 404, "not_found", "no such session open");
  // Held for the whole upload: files sent to one session at the same time are stored one after
  // another.
  std::lock_guard<std::mutex> working(open->lock);
  if (!open->session) return refuse(exchange, 404, "not_found", "no such session open");

  exchange.allowBody();
  BufferedInputStream& input = exchange.body();
  // Silence in the middle of the body ends it as the protocol's uploads end: after
  // sessionIdleTimeout, when one is set.
  const int limit = config.sessionIdleTimeout;
  // Seconds become milliseconds. The cap of INT_MAX / 1000 = 2147483 seconds keeps the product at
  // 2147483000, within an int; 300 gives 300000, and 0 sets no limit.
  input.setSilenceLimit(limit > 0 ? std::min(limit, INT_MAX / 1000) * 1000 : 0);
  FileHandle body = openInputStreamFile(input);
  if (!body) return refuse(exchange, 500, "internal", "the body cannot be read");
  refusingFailures(exchange, [&] {
    open->session->putFile(body.get(), path->c_str(), length, *mode, *mtime);
    input.setSilenceLimit(0);
    // Reached only when putFile() has returned, that is, when the whole body was taken. After a
    // failure the exchange is not told that the body was read.
    exchange.bodyWasRead();
    answer(exchange, 201, {{"path", *path}, {"size", length}});
  });
}

// The session leaves the API's table: the burn's handler owns it now and closes it (a
// temporary one removed) when the job ends, whatever its end.
void ApiServer::burn(ApiExchange& exchange, const Caller& caller, const std::string& id) {
  std::string text = "{}";
  if (exchange.contentLength() != 0 && exchange.header("content-length") != nullptr &&
      !readJSONObject(exchange, text)) {
    return;
  }
  const json body = json::parse(text);
  ApiBurn::Options options;
  try {
    // value() gives the default for a missing key but throws when the key holds a value of the
    // wrong type, such as "copies": "two"; that becomes the 400 below.
    options.copies = body.value("copies", 1);
    options.verify = body.value("verify", false);
    options.medium = body.value("medium", std::string("cd"));
    options.volumeID = body.value("volume_id", std::string());
    options.speed = body.value("speed", 0);
  } catch (const json::exception&) {
    return refuse(exchange, 400, "bad_request",
                  "copies and speed are numbers, verify true or false, medium and volume_id "
                  "texts");
  }
  const std::string refusal = ApiBurn::check(options);
  if (!refusal.empty()) return refuse(exchange, 400, "bad_request", refusal);
  if (storeOr503(exchange) == nullptr) return;
  if (std::shared_ptr<ApiSessions::Open> found = apiSessions.find(caller.storeUser, id)) {
    std::lock_guard<std::mutex> working(found->lock);
    try {
      // Tested while the session is still in the table: after this 409 it stays open, and the
      // client can finish the upload and try again.
      if (found->session) found->session->refuseUnfinishedUploads();
    } catch (Exception* e) {
      std::unique_ptr<Exception> owned(e);
      return refuse(exchange, 409, "conflict", owned->message.cString());
    }
  }
  std::shared_ptr<ApiSessions::Open> open = apiSessions.take(caller.storeUser, id);
  // The lock was released before take(), so another request may have taken the session since; this
  // one then gets the 404.
  if (!open || !open->session) return refuse(exchange, 404, "not_found", "no such session open");
  std::string error;
  std::optional<int> job = ApiBurn::start(open, ownerOf(caller, exchange), options, error);
  if (!job) return refuse(exchange, 409, "conflict", error);
  log.write(3, emptyString + "API: session " + id.c_str() + " burns as job " + *job);
  answer(exchange, 202, {{"job_id", *job}});
}

void ApiServer::listJobs(ApiExchange& exchange, const Caller& caller) {
  const JobOwner asking = ownerOf(caller, exchange);
  // Taken once for the whole list, so all jobs are shown with the figures of the same look at the
  // writers.
  const ApiJobView::Moment moment = ApiJobView::now();
  json jobs = json::array();
  for (const JobSnapshot& job : jobRegistry.running()) {
    if (mayReach(asking, job)) jobs.push_back(ApiJobView::of(job, moment));
  }
  for (const JobSnapshot& job : jobRegistry.ended()) {
    if (mayReach(asking, job)) jobs.push_back(ApiJobView::of(job, moment));
  }
  answer(exchange, 200, {{"jobs", std::move(jobs)}});
}

void ApiServer::showJob(ApiExchange& exchange, const Caller& caller, std::string_view id) {
  std::optional<JobSnapshot> job = findJob(id);
  if (!job) return refuse(exchange, 404, "not_found", "no such job");
  if (!mayReach(ownerOf(caller, exchange), *job)) {
    return refuse(exchange, 403, "forbidden", "the job is another's");
  }
  answer(exchange, 200, ApiJobView::of(*job, ApiJobView::now()));
}

void ApiServer::cancelJob(ApiExchange& exchange, const Caller& caller, std::string_view id) {
  std::optional<JobSnapshot> known = findJob(id);
  if (!known) return refuse(exchange, 404, "not_found", "no such job");
  const JobOwner asking = ownerOf(caller, exchange);
  if (!mayReach(asking, *known)) return refuse(exchange, 403, "forbidden", "the job is another's");
  // The snapshot served only to check who may cancel. The job is looked up again because it may
  // have ended since, or was among the ended ones from the start; both give the 409, as does a
  // cancel() that returns false.
  std::shared_ptr<Job> job = jobRegistry.find(known->id);
  if (!job || !job->cancel(asking.shownName())) {
    return refuse(exchange, 409, "conflict", "the job has ended already");
  }
  log.printf(2, "job %d cancelled by %s", job->id(), asking.shownName().c_str());
  answer(exchange, 200, {{"id", job->id()}, {"state", "cancelled"}});
}

// A report names its owner and the files that differ: only the owner and an administrator
// read it. It comes from the history, so it is kept as long as the job's record.
void ApiServer::showReport(ApiExchange& exchange, const Caller& caller, std::string_view id) {
  const std::optional<long long> number = parseDecimal(id, 1, INT_MAX);
  // The history is asked first and the registry only when the history has nothing: a job found
  // there is still running and gives 409, any other number 404.
  const std::optional<JobSnapshot> job =
      number ? jobHistory.find(static_cast<int>(*number)) : std::nullopt;
  if (!job) {
    if (number && jobRegistry.find(static_cast<int>(*number))) {
      return refuse(exchange, 409, "conflict", "the job has not ended yet");
    }
    return refuse(exchange, 404, "not_found", "no such job");
  }
  if (!mayReach(ownerOf(caller, exchange), *job)) {
    return refuse(exchange, 403, "forbidden", "the job is another's");
  }
  answer(exchange, 200, json::parse(jobReportJson(*job)));
}

void ApiServer::openAPI(ApiExchange& exchange) { exchange.respond(200, ApiDocument::text(), {}); }

// Sends the refusal itself; the caller only has to return when it gets null.
Store* ApiServer::storeOr503(ApiExchange& exchange) {
  Store* current = store.load();
  if (current == nullptr) refuse(exchange, 503, "unavailable", "the spool area is not available");
  return current;
}

// When it returns true, `text` is a well-formed JSON object, so callers parse it without a handler
// of their own. When it returns false, the refusal has been sent.
bool ApiServer::readJSONObject(ApiExchange& exchange, std::string& text) {
  const long long length = exchange.contentLength();
  if (length == ApiExchange::kNoLength) {
    refuse(exchange, 411, "length_required", "the JSON body needs its Content-Length");
    return false;
  }
  // The length is judged by the header, so a body that is too large is refused before any of it is
  // read.
  if (length > kMaxJSONBody || length == ApiExchange::kBadLength) {
    refuse(exchange, length > kMaxJSONBody ? 413 : 400,
           length > kMaxJSONBody ? "too_large" : "bad_request",
           "a JSON body of at most 64 KB expected");
    return false;
  }
  if (!exchange.readBody(text, kMaxJSONBody)) {
    refuse(exchange, 400, "bad_request", "the body ended before its length");
    return false;
  }
  // accept() comes first because parse() throws on malformed text. A list or a bare number is
  // valid JSON but refused here.
  if (!json::accept(text) || !json::parse(text).is_object()) {
    refuse(exchange, 400, "bad_request", "a JSON object expected");
    return false;
  }
  return true;
}

bool ApiServer::validSessionID(const std::string& id) {
  // The letters are plain ASCII and "/" is not among them, and the ban on a leading dot shuts out
  // "." and "..". So an ID stays a single name in a path; "a.b" is allowed.
  if (id.empty() || id.size() > 64 || id[0] == '.') return false;
  for (char ch : id) {
    const bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                       (ch >= '0' && ch <= '9') || ch == '-' || ch == '_' || ch == '.';
    if (!plain) return false;
  }
  return true;
}

}  // namespace emberd
