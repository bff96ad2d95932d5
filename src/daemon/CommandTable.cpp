// The table of command words, built once from the command groups' registrations.
#include "daemon/CommandTable.h"

#include <strings.h>

#include "daemon/Server.h"
#include "foundation/Exception.h"

namespace emberd {

namespace {

CommandTable buildTable() {
  CommandTable table;
  Server::addCommands(table);
  return table;
}

}  // namespace

const CommandTable& CommandTable::instance() {
  // Concurrent first callers wait for a single build; one that throws is tried again on the next
  // call.
  static const CommandTable table = buildTable();
  return table;
}

void CommandTable::add(const char* word, CommandHandler handler,
                       const CommandProperties& properties) {
  if (find(word) != nullptr) {
    throw new Exception("command word \"%s\" is registered twice", word);
  }
  entries_.push_back({word, handler, properties});
}

const CommandTable::Entry* CommandTable::find(const char* word) const {
  for (const Entry& entry : entries_) {
    if (strcasecmp(entry.word.c_str(), word) == 0) return &entry;
  }
  return nullptr;
}

const CommandProperties& CommandTable::propertiesOf(const char* word) const {
  static const CommandProperties kDefaults;
  // A word that only begins like the upload words is logged as quietly as they are: a client
  // that misspells one sends it once for every file.
  static const CommandProperties kUploadLike{.quietLog = true};
  const Entry* entry = find(word);
  if (entry != nullptr) return entry->properties;
  return strncasecmp(word, "putFile", 7) == 0 ? kUploadLike : kDefaults;
}

}  // namespace emberd
