// The table of the client protocol's command words: each word's handler and properties.
#pragma once

#include <string>
#include <vector>

#include "daemon/CommandLine.h"
#include "daemon/CommandProperties.h"

namespace emberd {

class Server;

/// What a command runs: a member of the protocol handler, given the split and decoded line.
using CommandHandler = void (Server::*)(const CommandLine& command);

/// The command words of the client protocol, each with its handler and its properties (who may
/// use it, how a project recording treats it, ...), which the dispatcher reads from here. Each
/// command group (session, files, login, job options, burning...) registers all of its words
/// with one function of its own; the table is built once, from the groups that
/// Server::addCommands names, before the first connection is served (the daemon builds it at
/// start). Command words compare without regard to case.
class CommandTable {
 public:
  struct Entry {
    std::string word;
    /// nullptr for a word that only a project recording knows: outside one it is unknown.
    CommandHandler handler;
    CommandProperties properties;
  };

  /// The one table of the process, built on first use; throws like add() when a group
  /// registers a word that another has already.
  static const CommandTable& instance();

  /// Registers `word`. A word registered twice is a mistake of the program, never meant to
  /// run: throws Exception* "command word \"<word>\" is registered twice".
  void add(const char* word, CommandHandler handler, const CommandProperties& properties = {});
  /// The entry of `word`, or nullptr when no command has that word.
  const Entry* find(const char* word) const;
  /// The properties of `word`; for a word the table does not know the defaults, but quiet
  /// logging for one that begins with "putFile".
  const CommandProperties& propertiesOf(const char* word) const;
  /// Every entry, in the order of registration.
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

}  // namespace emberd
