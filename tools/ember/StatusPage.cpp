// Reading the server's status page into its devices and counters, rows recognised by their shape.
#include "StatusPage.h"

#include <algorithm>
#include <cctype>

#include "ClientError.h"
#include "Connection.h"

namespace emberd::ember {
namespace {

// Works byte by byte and keeps the length, so an offset found in the lower-case copy fits the
// original too. The functions below search the copy and cut from the original, which keeps the
// page's own spelling.
std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The search goes on behind the inserted text, so a replacement is never itself replaced, even
// when `to` contains `from`. `from` must not be empty, because an empty string is found at every
// position.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
}

/// The text of an HTML fragment: tags dropped, the common entities decoded, blanks folded.
std::string plainText(const std::string& html) {
  std::string text;
  bool inTag = false;
  for (char c : html) {
    // Tags go before the entities are decoded: "&lt;b&gt;" has no angle brackets yet and survives
    // as the text "<b>". A tag that is never closed swallows the rest of the fragment.
    if (c == '<')
      inTag = true;
    else if (c == '>')
      inTag = false;
    else if (!inTag)
      text += c;
  }
  replaceAll(text, "&nbsp;", " ");
  replaceAll(text, "&lt;", "<");
  replaceAll(text, "&gt;", ">");
  replaceAll(text, "&quot;", "\"");
  // Must come last: "&amp;lt;" stands for the text "&lt;", and decoding the ampersand first would
  // turn it into "<".
  replaceAll(text, "&amp;", "&");
  std::string folded;
  for (char c : text) {
    const bool blank = std::isspace(static_cast<unsigned char>(c));
    // Drops blanks at the start and after another blank, so at most one is left at the end, which
    // is removed after the loop.
    if (blank && (folded.empty() || folded.back() == ' ')) continue;
    folded += blank ? ' ' : c;
  }
  if (!folded.empty() && folded.back() == ' ') folded.pop_back();
  return folded;
}

// Digits only, at least one: a sign, a blank or an empty cell makes it false. StatusPage::parse
// relies on this before it calls std::stoi.
bool isNumber(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

/// The contents of the innermost table rows, in page order.
std::vector<std::string> innermostRows(const std::string& html, const std::string& lower) {
  std::vector<std::string> rows;
  std::size_t at = 0;
  while ((at = lower.find("<tr", at)) != std::string::npos) {
    const std::size_t end = lower.find("</tr>", at);
    if (end == std::string::npos) break;
    const std::size_t nested = lower.find("<tr", at + 3);
    // Another row opens before this one closes, so this row only wraps a table; the search moves
    // to the inner row. In "<tr><td><table><tr>A</tr></table></td></tr>" only the row with A is
    // returned, and the outer row's leftover end tags are passed over.
    if (nested != std::string::npos && nested < end) {
      at = nested;
      continue;
    }
    // The piece still starts with its own "<tr" tag, which does no harm because cells() looks only
    // for "<td".
    rows.push_back(html.substr(at, end - at));
    at = end + 5;
  }
  return rows;
}

std::vector<std::string> cells(const std::string& row) {
  const std::string lower = lowerCase(row);
  std::vector<std::string> found;
  std::size_t at = 0;
  while ((at = lower.find("<td", at)) != std::string::npos) {
    const std::size_t open = lower.find('>', at);
    if (open == std::string::npos) break;
    std::size_t end = lower.find("</td>", open);
    // A cell that is not closed reaches to the end of the row; the next search then starts at the
    // end and finds nothing, which ends the loop.
    if (end == std::string::npos) end = lower.size();
    found.push_back(plainText(row.substr(open + 1, end - open - 1)));
    at = end;
  }
  return found;
}

/// The server's error text when the page shows one instead of the tables.
std::string errorText(const std::string& html, const std::string& lower) {
  const std::size_t heading = lower.find("server configuration error");
  if (heading != std::string::npos) {
    const std::size_t start = lower.find("<h3>", heading);
    const std::size_t end =
        start == std::string::npos ? std::string::npos : lower.find("</h3>", start);
    // The details are added only when a complete h3 element follows the heading; otherwise the
    // heading alone is reported.
    if (end != std::string::npos)
      return "server configuration error: " + plainText(html.substr(start + 4, end - start - 4));
    return "server configuration error";
  }
  if (lower.find("store == null") != std::string::npos) return "the server has no spool store";
  return {};
}

}  // namespace

// An error text does not stop the reading, so a report can hold both an error and rows. The number
// of cells and a numeric first cell decide what a row is.
StatusReport StatusPage::parse(const std::string& html) {
  StatusReport report;
  const std::string lower = lowerCase(html);
  report.error = errorText(html, lower);
  for (const auto& row : innermostRows(html, lower)) {
    const std::vector<std::string> columns = cells(row);
    // Rows of "<th" headings give no cells at all and a single cell has no value beside it, so
    // neither becomes a counter.
    if (columns.size() < 2) continue;
    if (isNumber(columns[0])) {
      if (columns.size() == 4)
        report.writers.push_back({std::stoi(columns[0]), columns[1], columns[2], columns[3]});
      else if (columns.size() == 3)
        report.readers.push_back({std::stoi(columns[0]), columns[1], columns[2], ""});
      continue;  // six cells: the history of finished sessions
    }
    // The first cell is the label and the others are its values, however many there are.
    report.counters.push_back(
        {columns[0], std::vector<std::string>(columns.begin() + 1, columns.end())});
  }
  return report;
}

std::string StatusPage::fetch(const std::string& host, int port, const TlsSettings& tls) {
  return fetchDocument(host, port, "/status.html", "status page", tls);
}

std::string StatusPage::fetchDocument(const std::string& host, int port, const std::string& path,
                                      const std::string& what, const TlsSettings& tls) {
  std::string problem;
  std::optional<std::string> body = fetchIfServed(host, port, path, what, &problem, tls);
  if (!body) throw ClientError(ExitStatus::connection, problem);
  return *body;
}

std::optional<std::string> StatusPage::fetchIfServed(const std::string& host, int port,
                                                     const std::string& path,
                                                     const std::string& what, std::string* problem,
                                                     const TlsSettings& tls) {
  std::string body;
  // The -1 stands in for a descriptor, as these callers have no interrupt to watch for.
  if (fetchInto(body, -1, host, port, path, what, problem, tls) != Fetched::document)
    return std::nullopt;
  return body;
}

std::optional<std::string> StatusPage::fetchDocumentUnless(int interruptFd, const std::string& host,
                                                           int port, const std::string& path,
                                                           const std::string& what) {
  std::string body, problem;
  // An interrupt gives nothing and a missing document throws, so the caller can tell the user's
  // wish from a failure.
  switch (fetchInto(body, interruptFd, host, port, path, what, &problem, {})) {
    case Fetched::document: return body;
    case Fetched::interrupted: return std::nullopt;
    case Fetched::notServed: break;
  }
  throw ClientError(ExitStatus::connection, problem);
}

// The single exchange behind all the fetch methods. `body` is set only for Fetched::document and
// `problem` only for Fetched::notServed, where it may be null. Connection errors are not caught
// here and pass through to the caller.
StatusPage::Fetched StatusPage::fetchInto(std::string& body, int interruptFd,
                                          const std::string& host, int port,
                                          const std::string& path, const std::string& what,
                                          std::string* problem, const TlsSettings& tls) {
  auto connection = Connection::openUnless(interruptFd, host, port, tls);
  if (!connection) return Fetched::interrupted;
  // In HTTP/1.0 without keep-alive the server closes the connection after its answer, so the
  // response is read up to its end and no length header is needed.
  connection->send("GET " + path + " HTTP/1.0\r\nHost: " + host +
                   "\r\nAccept-Language: en\r\n\r\n");
  const std::optional<std::string> response = connection->readAllUnless(interruptFd);
  if (!response) return Fetched::interrupted;
  const std::size_t bodyStart = response->find("\r\n\r\n");
  if (response->rfind("HTTP/", 0) != 0 || bodyStart == std::string::npos) {
    if (problem) *problem = "the server sent no " + what;
    return Fetched::notServed;
  }
  const std::size_t blank = response->find(' ');
  // In "HTTP/1.1 404 Not Found" the first space is at 8, so the code is the three characters from
  // 9, "404". With no space at all, npos + 1 wraps to 0 and the code becomes "HTT", which is
  // refused like any other that is not 200.
  const std::string code = response->substr(blank + 1, 3);
  if (code != "200") {
    if (problem) *problem = "the " + what + " is not available (HTTP " + code + ")";
    return Fetched::notServed;
  }
  // The 4 skips the two line ends that separate the headers from the body.
  body = response->substr(bodyStart + 4);
  return Fetched::document;
}

}  // namespace emberd::ember
