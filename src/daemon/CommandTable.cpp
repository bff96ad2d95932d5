#include "daemon/CommandTable.h"

#include <strings.h>

#include "daemon/Server.h"
#include "foundation/Exception.h"

namespace emberd {

namespace {

/// The command groups, each registering its words. A new group adds its function here.
constexpr void (*kCommandGroups[])(CommandTable&) = {
    &Server::addProtocolCommands, &Server::addAccountCommands, &Server::addSessionCommands,
    &Server::addOptionCommands,   &Server::addBurnCommands,
};

CommandTable buildTable() {
  CommandTable table;
  for (auto addGroup : kCommandGroups) addGroup(table);
  return table;
}

}  // namespace

const CommandTable& CommandTable::instance() {
  static const CommandTable table = buildTable();
  return table;
}

void CommandTable::add(const char* word, CommandHandler handler) {
  for (const Entry& entry : entries) {
    if (strcasecmp(entry.word.c_str(), word) == 0) {
      throw new Exception("command word \"%s\" is registered twice", word);
    }
  }
  entries.push_back({word, handler});
}

CommandHandler CommandTable::find(const char* word) const {
  for (const Entry& entry : entries) {
    if (strcasecmp(entry.word.c_str(), word) == 0) return entry.handler;
  }
  return nullptr;
}

std::vector<std::string> CommandTable::words() const {
  std::vector<std::string> all;
  for (const Entry& entry : entries) all.push_back(entry.word);
  return all;
}

}  // namespace emberd
