// ApiDocument: the OpenAPI 3 document of the JSON API, built once with nlohmann::json. Every
// path, method, parameter, status and body schema of ApiServer is described here; the
// integration tests check the real answers against it.
#include "daemon/ApiDocument.h"

#include <nlohmann/json.hpp>
#include <string>

#include "foundation/BuildConstants.h"

namespace emberd {

namespace {
using nlohmann::json;

// Builds the OpenAPI description as one nested JSON value and hands it out as text. Small helpers
// make the recurring shapes (a reference, a response, a refusal, an object schema); schemas() and
// paths() are put together from them, and build() joins both with the security rules. The
// functions share no state, and only the finished text is kept, by ApiDocument::text(). The bodies
// described here are written by ApiServer and ApiJobView, so a field or status changed there has
// to be changed here too.
json ref(const char* name) { return {{"$ref", std::string("#/components/schemas/") + name}}; }

// In nlohmann::json a braced list becomes an object when each of its elements is a pair that
// starts with a string, and an array otherwise. The nested braces here therefore give an object
// inside an object; one pair of braces more or less, anywhere in these functions, changes the
// shape without a compile error.
json jsonContent(const json& schema) { return {{"application/json", {{"schema", schema}}}}; }

/// A response with a JSON body of `schema`.
json answer(const char* description, const json& schema) {
  return {{"description", description}, {"content", jsonContent(schema)}};
}

// The schema is fixed to the Error object, the body that refuse() in ApiServer sends with its
// failures.
json refusal(const char* description) { return answer(description, ref("Error")); }

// `required` has to be a JSON array of property names. Callers that demand no property pass
// json::array(), because an empty {} would turn into null. Fields beyond `properties` still fit
// such a schema, as nothing in it forbids them.
json object(const json& properties, const json& required) {
  return {{"type", "object"}, {"properties", properties}, {"required", required}};
}

// The keyword `nullable` belongs to OpenAPI 3.0 and was dropped in 3.1, so this helper depends on
// the version that build() states.
json nullable(const char* type) { return {{"type", type}, {"nullable", true}}; }

json schemas() {
  // The shape that ApiJobView::of() writes. What it may fill with null is nullable here: the end
  // of a running job, texts that are empty, and the live figures from phase to queue_position. The
  // required list names only a part of the fields.
  json job =
      object({{"id", {{"type", "integer"}}},
              {"kind", {{"type", "string"}}},
              {"user", {{"type", "string"}}},
              {"peer", {{"type", "string"}}},
              {"submitted", {{"type", "string"}, {"format", "date-time"}}},
              {"ended", nullable("string")},
              {"state",
               {{"type", "string"},
                {"enum",
                 {"queued", "waiting_for_medium", "making_image", "writing", "fixating",
                  "verifying", "done", "failed", "cancelled"}}}},
              {"copies_total", {{"type", "integer"}}},
              {"copies_done", {{"type", "integer"}}},
              {"copies", {{"type", "array"}, {"items", ref("Copy")}}},
              {"result", nullable("string")},
              {"reason", nullable("string")},
              {"message", nullable("string")},
              {"explanation", nullable("string")},
              {"cancelled_by", nullable("string")},
              {"phase", nullable("string")},
              {"copy", nullable("integer")},
              {"bytes_done", nullable("integer")},
              {"bytes_total", nullable("integer")},
              {"rate", nullable("number")},
              {"eta_seconds", nullable("integer")},
              {"queue_position", nullable("integer")}},
             {"id", "kind", "state", "copies_total", "copies_done", "result", "reason", "message",
              "bytes_done", "bytes_total", "rate", "eta_seconds", "queue_position"});
  // ApiJobView counts the writer from 1 and gives null for a copy that has none, hence the
  // nullable integer.
  json copy = object({{"number", {{"type", "integer"}}},
                      {"writer", nullable("integer")},
                      {"state", {{"type", "string"}}},
                      {"result", nullable("string")},
                      {"reason", nullable("string")},
                      {"message", nullable("string")},
                      {"bytes", {{"type", "integer"}}}},
                     {"number", "state"});
  // The mode is text because its digits are octal: 644 as a JSON integer would be read as a
  // decimal number. listFiles() in ApiServer writes these four fields for each file.
  json file = object({{"path", {{"type", "string"}}},
                      {"size", {{"type", "integer"}}},
                      {"mode", {{"type", "string"}, {"description", "octal, as \"644\""}}},
                      {"mtime", {{"type", "integer"}}}},
                     {"path", "size", "mode", "mtime"});
  // The account is null for an anonymous visitor, and the token is null for a caller without a
  // cookie login; the keys are present all the same. `media` is a map with free keys (me() sends
  // cd, dvd and bd), so a further medium needs no change of the schema.
  json me = object(
      {{"account", nullable("string")},
       {"anonymous_allowed", {{"type", "boolean"}}},
       {"csrf_token", nullable("string")},
       {"limits", object({{"session_bytes", nullable("integer")},
                          {"spool_free_bytes", {{"type", "integer"}}},
                          {"media",
                           {{"type", "object"},
                            {"description", "capacity in bytes of each medium the server writes"},
                            {"additionalProperties", {{"type", "integer"}}}}}},
                         {"session_bytes", "spool_free_bytes", "media"})}},
      {"account", "anonymous_allowed", "csrf_token", "limits"});
  // A closed list: the kind that ApiServer gives to refuse() has to be one of these words. A new
  // kind has to be added here as well, or its answer no longer fits the schema.
  json error = object({{"error",
                        {{"type", "string"},
                         {"enum",
                          {"bad_request", "login_required", "login_failed", "forbidden", "csrf",
                           "not_found", "conflict", "length_required", "too_large", "throttled",
                           "unavailable", "no_space", "internal"}}}},
                       {"message", {{"type", "string"}}}},
                      {"error", "message"});
  // These keys are the names that ref() appends to its prefix. A reference to a name that is not
  // among them does not fail while the document is built, only when a reader resolves it.
  return {{"Job", job}, {"Copy", copy}, {"File", file}, {"Me", me}, {"Error", error}};
}

// The name must stay the same as the {id} in the path templates, and OpenAPI wants path parameters
// marked as required.
json idParameter(const char* description) {
  return {{"name", "id"},
          {"in", "path"},
          {"required", true},
          {"description", description},
          {"schema", {{"type", "string"}}}};
}

// For bodies that may be left out: openSession() and burn() in ApiServer go on with an empty
// object when none is sent. Login needs its body, so its entry spells out a requestBody of its own
// with `required` true.
json jsonBody(const json& schema, const json& example) {
  return {{"required", false},
          {"content", {{"application/json", {{"schema", schema}, {"example", example}}}}}};
}

// Each key is a path template, and the keys below it are methods in lower case. A "parameters"
// entry beside the methods holds for all methods of that path, so {id} is declared once for get
// and delete together. An endpoint added to ApiServer::route() needs its entry here.
json paths() {
  const json sessionID = idParameter("the session's ID");
  const json jobID = idParameter("the job's id");
  json sessionIDBody = object({{"id", {{"type", "string"}}}}, json::array());
  json login = object({{"account", {{"type", "string"}}}, {"password", {{"type", "string"}}}},
                      {"account", "password"});
  // No option is required: burn() in ApiServer fills in one copy, no verification, medium "cd", an
  // empty volume ID and speed 0 for whatever the body leaves out.
  json burnOptions =
      object({{"copies", {{"type", "integer"}, {"minimum", 1}}},
              {"verify", {{"type", "boolean"}}},
              {"medium",
               {{"type", "string"},
                {"enum", {"cd", "cd-r", "dvd", "dvd+r", "dvd+rw", "bd", "bd-r", "bd-re"}}}},
              {"volume_id", {{"type", "string"}, {"maxLength", 32}}},
              {"speed", {{"type", "integer"}, {"minimum", 1}}}},
             json::array());
  json session = object({{"id", {{"type", "string"}}},
                         {"size_bytes", {{"type", "integer"}}},
                         {"files", {{"type", "array"}, {"items", ref("File")}}}},
                        {"id", "size_bytes", "files"});
  json stored =
      object({{"path", {{"type", "string"}}}, {"size", {{"type", "integer"}}}}, {"path", "size"});
  // The token is not required because openSession() sends it only when it has just made a login
  // for an anonymous visitor; other callers get the ID alone.
  json created =
      object({{"id", {{"type", "string"}}}, {"csrf_token", {{"type", "string"}}}}, {"id"});
  json loggedIn = object({{"account", {{"type", "string"}}}, {"csrf_token", {{"type", "string"}}}},
                         {"account", "csrf_token"});
  // OpenAPI wants a description even for a 204, which has no body to describe.
  const json noContent = {{"description", "done"}};
  // An empty "security" array on an operation replaces the document-wide list of build(). Login
  // and openapi.json have one, since route() answers both before it identifies the caller; the
  // other operations inherit the list.
  return {
      {"/api/v1/me",
       {{"get",
         {{"summary", "Who the caller is, and the limits of a session"},
          {"responses", {{"200", answer("the caller", ref("Me"))}}}}}}},
      {"/api/v1/login",
       {{"post",
         {{"summary", "Log in; sets the emberd_session cookie and gives the CSRF token"},
          {"security", json::array()},
          {"requestBody",
           {{"required", true},
            {"content",
             {{"application/json",
               {{"schema", login}, {"example", {{"account", "anna"}, {"password", "secret"}}}}}}}}},
          {"responses",
           {{"200", answer("logged in", loggedIn)},
            {"400", refusal("no account and password")},
            {"401", refusal("wrong account or password")},
            {"429", refusal("too many failed logins")}}}}}}},
      {"/api/v1/logout",
       {{"post",
         {{"summary", "Log out: the cookie's login ends"},
          {"responses", {{"204", noContent}, {"403", refusal("the CSRF token is missing")}}}}}}},
      {"/api/v1/sessions",
       {{"post",
         {{"summary", "Open a session (an anonymous visitor gets a login of its own with it)"},
          {"requestBody", jsonBody(sessionIDBody, {{"id", "holiday"}})},
          {"responses",
           {{"201", answer("the session is open", created)},
            {"400", refusal("an ID that cannot name a session")},
            {"401", refusal("anonymous use is not permitted")},
            {"403", refusal("the CSRF token is missing")},
            {"409", refusal("the session is open elsewhere")},
            {"503", refusal("every session slot is in use, or no spool")}}}}}}},
      {"/api/v1/sessions/{id}",
       {{"parameters", {sessionID}},
        {"get",
         {{"summary", "The files of an open session"},
          {"responses",
           {{"200", answer("the session", session)}, {"404", refusal("no such session open")}}}}},
        {"delete",
         {{"summary", "Remove the session from the spool"},
          {"responses",
           {{"204", noContent},
            {"404", refusal("no such session")},
            {"409", refusal("the session is open elsewhere")}}}}}}},
      {"/api/v1/sessions/{id}/files/{path}",
       {{"parameters",
         {sessionID,
          {{"name", "path"},
           {"in", "path"},
           {"required", true},
           {"description",
            "the file's path in the session, percent-encoded, \"/\" between directories "
            "(made as needed); no empty, \".\" or \"..\" parts"},
           {"schema", {{"type", "string"}}}},
          {{"name", "X-Emberd-Mode"},
           {"in", "header"},
           {"required", false},
           {"schema", {{"type", "string"}, {"pattern", "^[0-7]{1,4}$"}, {"default", "644"}}}},
          {{"name", "X-Emberd-Mtime"},
           {"in", "header"},
           {"required", false},
           {"description", "modification time in seconds since the epoch"},
           {"schema", {{"type", "integer"}}}}}},
        {"put",
         {{"summary", "Store one file, whole or not at all; Content-Length required"},
          {"requestBody",
           {{"required", true},
            {"content",
             {{"application/octet-stream",
               {{"schema", {{"type", "string"}, {"format", "binary"}}}}}}}}},
          {"responses",
           {{"201", answer("stored", stored)},
            {"400", refusal("a path that would leave the session, or a short body")},
            {"404", refusal("no such session open")},
            {"411", refusal("no Content-Length")},
            {"413", refusal("the file does not fit the session's size limit")},
            {"507", refusal("the spool is full")}}}}}}},
      {"/api/v1/sessions/{id}/burn",
       {{"parameters", {sessionID}},
        {"post",
         {{"summary", "Burn the session as a job; the session goes with it"},
          {"requestBody",
           jsonBody(burnOptions, {{"copies", 1}, {"verify", false}, {"medium", "cd"}})},
          {"responses",
           {{"202", answer("the job is submitted",
                           object({{"job_id", {{"type", "integer"}}}}, {"job_id"}))},
            {"400", refusal("options outside the server's rules")},
            {"404", refusal("no such session open")},
            {"409", refusal("the session holds an unfinished upload")}}}}}}},
      {"/api/v1/jobs",
       {{"get",
         {{"summary", "The caller's jobs (an administrator's: all), running and ended"},
          {"responses",
           {{"200",
             answer("the jobs", object({{"jobs", {{"type", "array"}, {"items", ref("Job")}}}},
                                       {"jobs"}))}}}}}}},
      {"/api/v1/jobs/{id}",
       {{"parameters", {jobID}},
        {"get",
         {{"summary", "One job"},
          {"responses",
           {{"200", answer("the job", ref("Job"))},
            {"403", refusal("the job is another's")},
            {"404", refusal("no such job")}}}}},
        {"delete",
         {{"summary", "Cancel the job (its owner or an administrator)"},
          {"responses",
           {{"200", answer("cancelled",
                           object({{"id", {{"type", "integer"}}}, {"state", {{"type", "string"}}}},
                                  {"id", "state"}))},
            {"403", refusal("the job is another's")},
            {"404", refusal("no such job")},
            {"409", refusal("the job has ended")}}}}}}},
      {"/api/v1/jobs/{id}/report",
       {{"parameters", {jobID}},
        {"get",
         {{"summary",
           "The disc report of a finished job (its owner or an administrator): per copy the "
           "writer, medium, speed, times, bytes, writing rate, the SHA-256 of the disc as read "
           "back and what the verification found"},
          {"responses",
           {{"200", answer("the report", {{"type", "object"}})},
            {"403", refusal("the job is another's")},
            {"404", refusal("no such job")},
            {"409", refusal("the job has not ended yet")}}}}}}},
      {"/api/v1/openapi.json",
       {{"get",
         {{"summary", "This document"},
          {"security", json::array()},
          {"responses", {{"200", {{"description", "the OpenAPI document"}}}}}}}}},
  };
}

// nlohmann::json sorts the keys of an object, so the order of the entries here does not show in
// the text. In the "security" list at the end the entries are alternatives, while the names within
// one entry count together: the cookie with the CSRF token, or Basic credentials, or the empty
// object, which admits a request without credentials. The names used there must be keys of
// "securitySchemes".
json build() {
  return {
      {"openapi", "3.0.3"},
      {"info",
       {{"title", std::string(kProductName) + " API"},
        {"version", kVersion},
        {"description",
         "Sessions, uploads and burns for scripts and the browser page. Every refusal is "
         "{\"error\", \"message\"}. A request that changes something and comes with the "
         "cookie carries X-CSRF-Token; Basic credentials count on the TLS port or from the "
         "loopback address only."}}},
      {"servers", {{{"url", "/"}}}},
      {"paths", paths()},
      {"components",
       {{"schemas", schemas()},
        {"securitySchemes",
         {{"cookie", {{"type", "apiKey"}, {"in", "cookie"}, {"name", "emberd_session"}}},
          {"csrf", {{"type", "apiKey"}, {"in", "header"}, {"name", "X-CSRF-Token"}}},
          {"basic", {{"type", "http"}, {"scheme", "basic"}}}}}}},
      {"security",
       {{{"cookie", json::array()}, {"csrf", json::array()}},
        {{"basic", json::array()}},
        json::object()}},
  };
}
}  // namespace

// The local static is initialised once even when several connection threads ask for it at the same
// moment, and the returned reference stays valid while the process runs normally. dump(1) indents
// by one space per level.
const std::string& ApiDocument::text() {
  static const std::string document = build().dump(1);
  return document;
}

}  // namespace emberd
