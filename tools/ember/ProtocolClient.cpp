// ProtocolClient: the client side of the command protocol over one Connection.
#include "ProtocolClient.h"

#include "ClientError.h"

namespace emberd::ember {

// Turns a Connection's stream of text lines into an exchange of requests and replies. Received
// lines pass through readLine, which splits them at the first blank into kind and text, and
// readReply consumes them until one is OK or ERR. start has to run first, because it sends the
// request line and uses up the greeting. After that, each reply must be read to its final line
// before the next command goes out, or leftover lines would be taken for the next answer.
ServerLine ServerLine::parse(const std::string& line) {
  const auto blank = line.find(' ');
  if (blank == std::string::npos) return {line, ""};
  return {line.substr(0, blank), line.substr(blank + 1)};
}

ProtocolClient::ProtocolClient(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)) {}

ServerInfo ProtocolClient::start() {
  // The request line is sent in one piece: the server takes only its method word and drops
  // whatever else of this first packet it had read.
  connection_->send("KLNX\r\n");
  ServerInfo info;
  const Reply greeting =
      readReply([&](const ServerLine& line) { info.take(line.kind, line.text); });
  if (!greeting.ok)
    throw ClientError(ExitStatus::refused, "the server refused the connection: " + greeting.text);
  // The product is filled from an INFO line, so a peer that merely answers OK is turned away here.
  if (info.product.empty())
    throw ClientError(ExitStatus::connection,
                      "the server did not greet as expected (is this the right port?)");
  return info;
}

void ProtocolClient::checkLine(const std::string& line) {
  // sendLine adds the line feed afterwards: 1022 characters pass and fill the 1023, while 1023
  // characters throw.
  if (line.size() > maxLineLength)
    throw ClientError(ExitStatus::usage, "command too long for the protocol (" +
                                             std::to_string(line.size()) + " characters, at most " +
                                             std::to_string(maxLineLength) +
                                             "): " + line.substr(0, 60) + "...");
  // The unsigned type matters: as a signed char, UTF-8 bytes from 0x80 up would be negative and
  // count as control characters.
  for (unsigned char c : line)
    if (c < 32)
      throw ClientError(ExitStatus::usage,
                        "command contains control characters: " + line.substr(0, 60));
}

void ProtocolClient::sendLine(const std::string& line) {
  checkLine(line);
  connection_->send(line + "\n");
}

void ProtocolClient::sendData(const char* data, std::size_t length) {
  connection_->send(data, length);
}

ServerLine ProtocolClient::readLine() {
  auto line = connection_->readLine();
  if (!line) throw ClientError(ExitStatus::connection, "the server closed the connection");
  return ServerLine::parse(*line);
}

Reply ProtocolClient::readReply(const LineHandler& onLine) {
  for (;;) {
    ServerLine line = readLine();
    // The final line becomes the return value and is not shown to onLine.
    if (line.final()) return {line.kind == "OK", line.text};
    if (onLine) onLine(line);
  }
}

Reply ProtocolClient::command(const std::string& line, const LineHandler& onLine) {
  sendLine(line);
  return readReply(onLine);
}

std::string ProtocolClient::require(const std::string& line, const std::string& what) {
  const Reply reply = command(line);
  if (!reply.ok) throw ClientError(ExitStatus::refused, what + ": " + reply.text);
  return reply.text;
}

}  // namespace emberd::ember
