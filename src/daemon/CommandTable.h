#pragma once

#include <string>
#include <vector>

#include "daemon/CommandLine.h"

namespace emberd {

class Server;

/// What a command runs: a member of the protocol handler, given the split and decoded line.
using CommandHandler = void (Server::*)(const CommandLine& command);

/// The command words of the client protocol and the handlers that run them. Each command
/// group (session, login, job options, burning...) registers its words with one function of
/// its own; the table is built once, from the list of groups in CommandTable.cpp, before the
/// first connection is served (the daemon builds it at start). Command words compare without
/// regard to case.
class CommandTable {
 public:
  /// The one table of the process, built on first use; throws like add() when a group
  /// registers a word that another has already.
  static const CommandTable& instance();

  /// Registers `word`. A word registered twice is a mistake of the program, never meant to
  /// run: throws Exception* "command word \"<word>\" is registered twice".
  void add(const char* word, CommandHandler handler);
  /// The handler of `word`, or nullptr when no command has that word.
  CommandHandler find(const char* word) const;
  /// Every registered word, in the order of registration.
  std::vector<std::string> words() const;

 private:
  struct Entry {
    std::string word;
    CommandHandler handler;
  };
  std::vector<Entry> entries;
};

}  // namespace emberd
