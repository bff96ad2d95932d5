// The commands that concern only the connection itself: "noop" and "quit".
#include "daemon/Server.h"
#include "foundation/Log.h"

namespace emberd {

void Server::addProtocolCommands(CommandTable& table) {
  table.add("noop", &Server::cmdNoop);
  table.add("quit", &Server::cmdQuit);
}

void Server::cmdNoop(const CommandLine&) { replies_.ok("%s", ""); }

void Server::cmdQuit(const CommandLine&) {
  log.print(3, "connection terminated by client");
  replies_.ok("%s", "");
  closing_ = true;
}

}  // namespace emberd
