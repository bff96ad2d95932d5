// The report subcommand: the disc report of a finished job of the user, as the server keeps it
// with the job's history, readable or (--json) as the server sends it.
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "ClientError.h"
#include "ServerSession.h"
#include "Subcommands.h"

namespace emberd::ember {
namespace {

using nlohmann::json;

// Fetches a job's report as one line of JSON and prints it raw or as readable text. runReport
// collects the document from a HINT line, then printReport writes the job's heading and calls
// printCopy for the entries under "copies". Values pass through text or megabytes, which put a
// placeholder where a value has an unsuitable type, so a null field does not stop the output.
std::string text(const json& value, const std::string& unknown = "?") {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return std::to_string(value.get<long long>());
  if (value.is_number()) {
    char number[32];
    std::snprintf(number, sizeof number, "%.1f", value.get<double>());
    return number;
  }
  return unknown;
}

// Divides by 1024 * 1024, so 681574400 bytes print as "650.0 MB".
std::string megabytes(const json& bytes) {
  if (!bytes.is_number()) return "?";
  char number[32];
  std::snprintf(number, sizeof number, "%.1f MB", bytes.get<double>() / (1024 * 1024));
  return number;
}

/// What the copy's verification found: "verified", "N files differ: a, b", ...
std::string found(const json& copy) {
  // An absent key gives a null value, which text turns into "not_verified", so it ends up with the
  // unknown words as "not verified".
  const std::string verification = text(copy.value("verification", json()), "not_verified");
  if (verification == "verified") return "verified";
  if (verification == "failed") return "the verifier failed";
  if (verification != "differs") return "not verified";
  const long long count = copy.value("difference_count", 0LL);
  std::string names;
  for (const json& name : copy.value("differences", json::array())) {
    names += (names.empty() ? "" : ", ") + text(name);
  }
  // The count may exceed the names sent: a count of 12 with 10 names lists those ten and then ",
  // ...".
  if (count > static_cast<long long>(copy.value("differences", json::array()).size())) {
    names += ", ...";
  }
  return std::to_string(count) + (count == 1 ? " file differs: " : " files differ: ") + names;
}

void printCopy(const json& copy) {
  std::cout << "copy " << text(copy["copy"]) << " of " << text(copy["copies"]) << " on writer "
            << text(copy["writer"]);
  // The name is optional, and the parentheses appear only when it is a string.
  if (copy["writer_name"].is_string()) std::cout << " (" << text(copy["writer_name"]) << ")";
  std::cout << ": " << found(copy) << "\n";
  std::cout << "  result " << text(copy["result"]) << "; medium " << text(copy["medium"]) << ", "
            << megabytes(copy["capacity_bytes"]) << "; speed " << text(copy["speed"]) << "\n";
  std::cout << "  " << text(copy["bytes"]) << " bytes written";
  // The speed factor is nested here because it only qualifies a rate that has been printed.
  if (copy["rate"].is_number()) {
    std::cout << " at " << megabytes(copy["rate"]) << "/s";
    if (copy["rate_x"].is_number()) std::cout << " (" << text(copy["rate_x"]) << "x)";
  }
  std::cout << "\n  image SHA-256 " << text(copy["image_sha256"], "not taken") << "\n";
}

void printReport(const json& report) {
  std::cout << "job " << text(report["id"]) << " (" << text(report["kind"]) << ") of "
            << text(report["owner"]) << ": " << text(report["result"]);
  if (report["message"].is_string()) std::cout << ", " << text(report["message"]);
  std::cout << "\n";
  if (report["manifest_sha256"].is_string())
    std::cout << "manifest SHA-256 " << text(report["manifest_sha256"]) << "\n";
  // A report without "copies" falls back to an empty array and ends after the heading lines.
  for (const json& copy : report.value("copies", json::array())) printCopy(copy);
}

}  // namespace

int runReport(const Invocation& invocation) {
  ServerSession session(invocation.server, ServerSession::Identity::anonymousAllowed);
  ProtocolClient& client = session.client();
  // The caller must supply at least one operand, since front() on an empty container is undefined.
  const std::string id = invocation.operands.front();
  std::string document;
  const Reply reply = client.command("jobReport " + id, [&document](const ServerLine& line) {
    // The prefix "report " is seven characters long, hence substr(7); other HINT lines are
    // ignored, and a later report line would replace an earlier one.
    if (line.kind == "HINT" && line.text.rfind("report ", 0) == 0) document = line.text.substr(7);
  });
  if (!reply.ok) {
    throw ClientError(ExitStatus::refused, "no report of job " + id + ": " + reply.text);
  }
  // The document is complete by now, so the session ends before any output or parsing, and a parse
  // error cannot skip the quit.
  session.quit();
  if (invocation.json) {
    std::cout << document << "\n";
    return static_cast<int>(ExitStatus::success);
  }
  // Printing is inside the try as well, because value() throws a json exception when a field has
  // the wrong type. Such a report ends in the same error as malformed text, though lines already
  // printed stay on the output.
  try {
    printReport(json::parse(document));
  } catch (const json::exception&) {
    throw ClientError(ExitStatus::failed, "the server's report of job " + id + " is no JSON");
  }
  return static_cast<int>(ExitStatus::success);
}

}  // namespace emberd::ember
