// The job option commands: "resetOptions" and the "set..." commands that fill the connection's
// JobOptions before a burn. Flags can only be switched on here (but defect management, which is
// on by default and is switched on or off by name); "resetOptions" (or opening a session)
// restores every default at once. A refused number or word leaves its field as it was.
#include <strings.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "config/Config.h"
#include "daemon/AccountQuota.h"
#include "daemon/AccountSettingsFile.h"
#include "daemon/NumberArguments.h"
#include "daemon/Server.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "store/Session.h"

namespace emberd {

namespace {

// A speed above this is refused, while one within it but above config.maxSpeed is lowered to that
// maximum.
constexpr int kMaxRequestedSpeed = 50;

/// The one flag a "set..." command switches on: a job option or a forwarding switch.
struct FlagCommand {
  const char* word;
  // Each row of the table sets either this or `forwarding` and leaves the other null; cmdSetFlag
  // tests both.
  int JobOptions::*option;
  void (ClientReplies::*forwarding)();
};

// Serves both addOptionCommands, which registers each word, and cmdSetFlag, which looks the word
// up again. A new flag needs just a row here.
constexpr FlagCommand kFlagCommands[] = {
    {"setBlankTOC", &JobOptions::blankTOC, nullptr},
    {"setBurnOffline", &JobOptions::burnOffline, nullptr},
    {"setCloseCD", &JobOptions::closeCD, nullptr},
    {"setDAO", &JobOptions::DAO, nullptr},
    {"setDVDVideo", &JobOptions::DVDVideo, nullptr},
    {"setFormat", &JobOptions::format, nullptr},
    {"setHFS", &JobOptions::HFS, nullptr},
    {"setHideContents", &JobOptions::hideContents, nullptr},
    {"setJoliet", &JobOptions::Joliet, nullptr},
    {"setLaserOff", &JobOptions::laserOff, nullptr},
    {"setOverburn", &JobOptions::overburn, nullptr},
    {"setRockRidge", &JobOptions::RockRidge, nullptr},
    {"setShowCdrecord", nullptr, &ClientReplies::forwardCdrecord},
    {"setShowMkisofs", nullptr, &ClientReplies::forwardMkisofs},
    {"setWarnIfNotEmpty", &JobOptions::warnIfNotEmpty, nullptr},
};

/// The single argument as a decimal number within [smallest, largest], when there is exactly
/// one and it is such a number.
bool singleNumber(const CommandLine& command, int& number, int smallest, int largest) {
  if (command.argumentCount() != 1) return false;
  std::optional<long long> parsed = decimalArgument(command, 1, smallest, largest);
  // `number` is written only on success, so a caller's start value survives a refusal.
  if (parsed) number = static_cast<int>(*parsed);
  return parsed.has_value();
}

}  // namespace

void Server::addOptionCommands(CommandTable& table) {
  table.add("resetOptions", &Server::cmdResetOptions);
  table.add("setBootImage", &Server::cmdSetBootImage);
  table.add("setCopies", &Server::cmdSetCopies);
  table.add("setDefectManagement", &Server::cmdSetDefectManagement);
  table.add("setMedium", &Server::cmdSetMedium);
  table.add("setPriority", &Server::cmdSetPriority);
  // Before a login too: the protocol version decides how the login's arguments are decoded.
  table.add("setProtocol", &Server::cmdSetProtocol, {.access = CommandAccess::beforeLogin});
  table.add("setSpeed", &Server::cmdSetSpeed);
  table.add("setSpreadCopies", &Server::cmdSetSpreadCopies);
  table.add("setVerify", &Server::cmdSetVerify);
  table.add("setManifest", &Server::cmdSetManifest);
  table.add("setVolumeID", &Server::cmdSetVolumeID);
  // All flag words share one handler, which tells them apart by the command word.
  for (const FlagCommand& flag : kFlagCommands) table.add(flag.word, &Server::cmdSetFlag);
}

// Both defaults come from one snapshot, so they belong to the same configuration. openSession
// calls this after it has set the new session, so that applyManifestOption reaches that session,
// and sets the volume ID only afterwards.
void Server::resetJobOptions() {
  const std::shared_ptr<const Config> values = config.snapshot();
  job_.options().reset(values->defaultSpeed, values->checksumManifest);
  applyManifestOption();
}

// Passes the manifest option on to the open session, which hashes uploads by it. Without a session
// there is nothing to tell; opening one resets the options and comes through here again. Code that
// changes the manifest option during a session has to call this.
void Server::applyManifestOption() {
  if (job_.session()) job_.session()->setHashUploads(job_.options().manifest != 0);
}

void Server::cmdResetOptions(const CommandLine&) {
  resetJobOptions();
  replies_.ok("%s", "");
}

void Server::cmdSetProtocol(const CommandLine& command) {
  int protocol = 0;
  if (!singleNumber(command, protocol, 0, INT_MAX)) throw new Exception("invalid");
  job_.options().protocol = protocol;
  // Protocol 2 and above switches on the same forwarding as "setShowCdrecord" and
  // "setShowMkisofs"; 0 and 1 leave the forwarding as it is.
  if (protocol > 1) {
    replies_.forwardCdrecord();
    replies_.forwardMkisofs();
  }
  replies_.ok("%s", "");
}

void Server::cmdSetSpeed(const CommandLine& command) {
  int speed = 0;
  if (!singleNumber(command, speed, 1, kMaxRequestedSpeed)) {
    replies_.err("missing or invalid argument");
    return;
  }
  // A request above the configured maximum is lowered without telling the client: with a maximum
  // of 16, 40 is stored as 16 and 8 stays 8, while 60 was refused above.
  job_.options().speed = speed < config.maxSpeed ? speed : config.maxSpeed;
  replies_.ok("%s", "");
}

void Server::cmdSetCopies(const CommandLine& command) {
  int copies = 0;
  if (!singleNumber(command, copies, 1, config.maxCopies)) {
    replies_.err("missing or invalid argument");
    return;
  }
  // The quota is asked before the count is stored, so a refusal by exception keeps the earlier
  // count.
  AccountQuota(jobOwner()).check(copies);
  job_.options().copies = copies;
  replies_.ok("%s", "");
}

void Server::cmdSetPriority(const CommandLine& command) {
  int priority = 0;
  if (!singleNumber(command, priority, AccountSettings::kLowestPriority,
                    AccountSettings::kHighestPriority)) {
    throw new Exception("missing or invalid argument");
  }
  // The fixed range was checked first; this is the account's own limit. A priority above it is
  // refused here, whereas cmdRerunJob lowers it to the limit.
  const int highest = ownSettings().maxPriority;
  if (priority > highest) throw new Exception("priority above your maximum of %d", highest);
  job_.options().priority = priority;
  replies_.ok("%s", "");
}

// Connections that are not logged in share the one entry kAnonymous, whatever user word they gave.
AccountSettings Server::ownSettings() const {
  const JobOwner owner = jobOwner();
  return accountSettings.read(owner.loggedIn() ? owner.account : AccountSettingsFile::kAnonymous);
}

// A priority set on the connection wins over the account's. It is not compared with the maximum
// again, because cmdSetPriority and cmdRerunJob have done so before storing it.
int Server::jobPriority() const {
  if (job_.options().priority) return *job_.options().priority;
  try {
    return ownSettings().priority;
  } catch (Exception* e) {
    // A settings file that does not read stops no job: it waits with the default.
    std::unique_ptr<Exception> owned(e);
    log.write(1, emptyString + "jobPriority: " + owned->message);
    // A freshly built AccountSettings supplies the default, so this path needs no file.
    return AccountSettings().priority;
  }
}

void Server::cmdSetMedium(const CommandLine& command) {
  if (command.argumentCount() != 1) {
    throw new Exception("setMedium [CD-R | DVD+RW | DVD+R | BD-R | BD-RE]");
  }
  const char* medium = command.argument(1);
  // CD-R is the start value and is not among the names compared below, so it stays chosen when
  // none of the four matches.
  int chosen = JobOptions::kCDR;
  for (int named :
       {JobOptions::kDVDplusRW, JobOptions::kDVDplusR, JobOptions::kBDR, JobOptions::kBDRE}) {
    if (strcasecmp(medium, JobOptions::mediumName(named)) == 0) chosen = named;
  }
  // Checked before the medium is stored, so an exception leaves the earlier choice in place. CD-R
  // skips the check.
  if (chosen != JobOptions::kCDR) checkDVDWriter();
  job_.options().medium = chosen;
  replies_.ok("%s", "");
}

void Server::cmdSetDefectManagement(const CommandLine& command) {
  if (command.argumentCount() != 1) throw new Exception("setDefectManagement [on | off]");
  const char* choice = command.argument(1);
  if (strcasecmp(choice, "on") == 0) {
    job_.options().defectManagement = 1;
  } else if (strcasecmp(choice, "off") == 0) {
    job_.options().defectManagement = 0;
  } else {
    throw new Exception("setDefectManagement [on | off]");
  }
  replies_.ok("%s", "");
}

void Server::cmdSetBootImage(const CommandLine& command) {
  if (command.argumentCount() != 1) throw new Exception("setBootImage <filename>");
  const char* name = command.argument(1);
  // The name is checked as the client sent it, before the leading slashes go. "/boot/a.img" is
  // then stored as "boot/a.img".
  checkFileName(name);
  while (*name == '/') ++name;
  job_.options().bootImage.emplace(name);
  replies_.ok("%s", "");
}

void Server::cmdSetVolumeID(const CommandLine& command) {
  if (command.argumentCount() != 1) throw new Exception("setVolumeID <ID>");
  // Decoding works in place, so the argument is first copied into a writable buffer that has room
  // for the longest word and its terminator.
  char volumeID[CommandLine::kMaxWordLength + 1];
  snprintf(volumeID, sizeof volumeID, "%s", command.argument(1));
  decodeArgument(volumeID);  // clients encode the ID once more
  // The cut comes after decoding, so the limit counts decoded characters. A longer ID is
  // shortened, not refused, as openSession does with a session ID. The index stays inside the
  // buffer only while kMaxVolumeIDLength is not above kMaxWordLength.
  volumeID[JobOptions::kMaxVolumeIDLength] = '\0';
  job_.options().volumeID.emplace(volumeID);
  replies_.ok("%s", "");
}

void Server::cmdSetVerify(const CommandLine&) {
  // The configuration decides first; arguments are not looked at.
  if (!config.verify) {
    replies_.err("not supported");
    return;
  }
  job_.options().verify = 1;
  replies_.ok("%s", "");
}

void Server::cmdSetSpreadCopies(const CommandLine& command) {
  if (!config.spreadCopies) {
    replies_.err("not supported");
    return;
  }
  // A missing or surplus argument becomes an empty word, which matches neither choice and so ends
  // in the error reply below.
  const char* word = command.argumentCount() == 1 ? command.argument(1) : "";
  if (strcasecmp(word, "on") == 0) {
    job_.options().spreadCopies = 1;
  } else if (strcasecmp(word, "off") == 0) {
    job_.options().spreadCopies = 0;
  } else {
    replies_.err("missing or invalid argument");
    return;
  }
  replies_.ok("%s", "");
}

void Server::cmdSetManifest(const CommandLine& command) {
  const char* value = command.argumentCount() == 1 ? command.argument(1) : "";
  if (strcasecmp(value, "on") != 0 && strcasecmp(value, "off") != 0) {
    replies_.err("setManifest on|off");
    return;
  }
  job_.options().manifest = strcasecmp(value, "on") == 0 ? 1 : 0;
  // Tells a session that is already open, so the choice does not wait for the next one.
  applyManifestOption();
  replies_.ok("%s", "");
}

void Server::cmdSetFlag(const CommandLine& command) {
  for (const FlagCommand& flag : kFlagCommands) {
    if (strcasecmp(command.command(), flag.word) != 0) continue;
    // The row holds a pointer to a member, applied here to this connection's options. The flag is
    // set to 1 whatever arguments came with the command.
    if (flag.option != nullptr) job_.options().*flag.option = 1;
    if (flag.forwarding != nullptr) (replies_.*flag.forwarding)();
    replies_.ok("%s", "");
    return;
  }
  // Reached only when a word is registered for this handler without having a row in kFlagCommands.
  throw new Exception("unknown command");
}

}  // namespace emberd
