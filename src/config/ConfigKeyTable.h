// The table of every configuration key: its name and aliases, its built-in value, how the file's
// value text is read into the configuration, where the generated listing writes it, and the
// README section that describes it. Adding a key means adding its line to the table, its row to
// the README (a test holds the two together), and where its value lives: a plain member of
// Config, or for a registered item its constant in ConfigKeys.h.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace emberd {

class Config;

class ConfigKeyTable {
 public:
  /// What a key does to a Config. Each key has its own functions; the common kinds (flags,
  /// numbers, texts, registered items) get them from templates in ConfigKeyTable.cpp.
  struct Operations {
    /// Stores the built-in value (the entry's defaultText) without any other effect.
    void (*initialise)(Config& config, const char* defaultText);
    /// Applies a value text from the configuration file; throws Exception* and then changes
    /// nothing when the text is not a value of the key.
    void (*apply)(Config& config, const char* value);
    /// The value as the listing writes it; nothing when the key has no value to show (the
    /// listing then writes the sample line, if the key has one).
    std::optional<std::string> (*show)(const Config& config);
    /// Copies the key's value from another Config (for a snapshot), owning its own texts.
    void (*copy)(Config& to, const Config& from);
    /// Frees what the key's value owns.
    void (*release)(Config& config);
  };

  enum ListingForm : unsigned {
    kEverywhere = 0,
    kFileOnly = 1,     // written in the file, not on the page
    kOnlyWithTls = 2,  // written only while the TLS port is on
  };

  struct Entry {
    const char* name;
    const char* aliases[2];   // further names that set the same value; unused ones are null
    const char* defaultText;  // the built-in value in the file's syntax; null: none
    const char* section;      // the listing's heading; null: the listing never writes the key
    unsigned form;            // ListingForm bits
    const char* sample;       // "#name=sample" when the key shows no value; null: no line
    const char* readme;       // the README's heading of the table that describes the key
    Operations operations;
  };

  /// Every key, in the order of the listing (the keys it never writes last).
  static std::span<const Entry> entries();
  /// The entry that has `name` as its name or an alias, without regard to case; or null.
  static const Entry* find(const char* name);
};

}  // namespace emberd
