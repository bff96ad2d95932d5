// Reading ember's command line and environment into an Invocation, and the --help texts.
#include "CommandLine.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <limits>
#include <sstream>

#include "ClientError.h"
#include "HostChoice.h"

namespace emberd::ember {
namespace {

// Which subcommands an option applies to.
enum : unsigned {
  // Each subcommand has its own bit, so an option can name several of them in one mask and parse
  // and optionLines can test it with a single &. A new subcommand needs the next free power of
  // two.
  statusCmd = 1,
  burnCmd = 2,
  blankCmd = 4,
  copyCmd = 8,
  sessionsCmd = 16,
  accountCmd = 32,
  passwdCmd = 64,
  watchCmd = 128,
  cancelCmd = 256,
  jobsCmd = 512,
  rerunCmd = 1024,
  holdCmd = 2048,
  releaseCmd = 4096,
  reportCmd = 8192,
  // The commands that take the general job options. rerunCmd is not among them, so an option meant
  // for rerun too has to add it, as --show-output does and --speed does not.
  jobCmds = burnCmd | blankCmd | copyCmd,
  // With every bit set, the mask also covers subcommand bits added later.
  allCmds = ~0u,
};

// One row per subcommand: parse finds it by name and tests options against its bit, and helpText
// prints the two texts.
struct Subcommand {
  const char* name;
  unsigned bit;
  const char* synopsis;
  const char* description;
};

// The order here is the order of subcommands() and of the list in the general help. A row makes
// the name known, but operands are refused until checkOperands has a branch for it.
const Subcommand subcommandTable[] = {
    {"status", statusCmd, "ember status [OPTIONS]",
     "Shows the server, its writers and readers with what they are doing, and how many\n"
     "connections and session slots are in use (the places that jobs queue for)."},
    {"watch", watchCmd, "ember watch [OPTIONS]",
     "Shows the writers with their jobs (kind, phase, user, megabytes done of the total, rate\n"
     "and time left) and the clients waiting in the queue, refreshed every two seconds: in\n"
     "place on a terminal, otherwise as a new set of lines whenever something changed.\n"
     "Ctrl-C ends it."},
    {"burn", burnCmd, "ember burn [OPTIONS] PATH...",
     "Uploads PATHs and has the server write them to a disc.\n"
     "  Files and directories make a data disc: each PATH appears at the disc's root under its\n"
     "  own name with its whole tree; write DIR/. to put a directory's contents at the root.\n"
     "  A single file ending in .iso is written as a disc image (use --data to put it on a\n"
     "  data disc as a file instead).\n"
     "  With --audio, MP3, Ogg Vorbis and WAV files (and directories holding them, taken in\n"
     "  name order) become the tracks of an audio CD, in the order given.\n"
     "  With --session NAME and no PATH, the stored session NAME is written again."},
    {"blank", blankCmd, "ember blank [OPTIONS] [all|fast|session]",
     "Blanks a rewritable medium: all of it, fast (only the table of contents; the default),\n"
     "or the last session."},
    {"copy", copyCmd, "ember copy [OPTIONS]",
     "Copies a CD from the server's CD-ROM reader to its writer."},
    {"sessions", sessionsCmd, "ember sessions [OPTIONS]",
     "Lists your sessions stored on the server with their numbers of files and tracks."},
    {"account", accountCmd, "ember account create ID EMAIL",
     "Creates an account on the server; the server mails its password to EMAIL."},
    {"passwd", passwdCmd, "ember passwd [OPTIONS]",
     "Changes the password of your account (--user or EMBER_USER); asks for the new one twice."},
    {"cancel", cancelCmd, "ember cancel [OPTIONS] [JOB]",
     "Cancels job number JOB on the server (ember burn, blank and copy print the number), or\n"
     "without JOB your one queued or running job; when you have several it lists them.\n"
     "A queued job leaves the queue; a running one is stopped and its medium ejected (a\n"
     "half-written CD-R is lost). Your jobs are those of your account (--user), or without\n"
     "one those from your address; an administrator of the server may cancel anyone's."},
    {"jobs", jobsCmd, "ember jobs [OPTIONS]",
     "Lists your jobs on the server, the running ones first, then those that ended (the newest\n"
     "first): number, state, kind, copies written of those asked, submission time, owner.\n"
     "With --all an administrator sees everyone's."},
    {"rerun", rerunCmd, "ember rerun [OPTIONS] JOB",
     "Has the server burn the session of the finished job JOB again, with the job's options\n"
     "(--copies changes the number of copies), while the session is still stored there."},
    {"hold", holdCmd, "ember hold [OPTIONS] JOB",
     "Holds the queued job JOB (its number, as ember watch and the jobs page show it): it\n"
     "keeps its place in the queue but is given no writer until it is released. For "
     "administrators."},
    {"release", releaseCmd, "ember release [OPTIONS] JOB",
     "Releases the held job JOB: it waits for a writer again in its place. For administrators."},
    {"report", reportCmd, "ember report [OPTIONS] JOB",
     "Shows the disc report of your finished job JOB: per copy the writer, medium, speed,\n"
     "times, bytes and writing rate, the SHA-256 of the disc as its verification read it\n"
     "back, and what the verification found (the files that differ); the SHA-256 of the\n"
     "job's SHA256SUMS. The server keeps reports as long as the job's history."},
};

// One row describes an option completely: how split recognises it, which subcommands accept it,
// how the help shows it and what it changes in the Invocation.
struct OptionSpec {
  const char* longName;
  // 0 when there is no short form; optionLines then prints blanks in its place.
  char shortName;
  const char* valueName;  // null for a flag
  // A mask of the subcommand bits above; parse refuses the option when the chosen subcommand's bit
  // is missing from it.
  unsigned appliesTo;
  const char* help;
  // Called by parse once the option is known to apply. A flag gets an empty string as its second
  // argument, which the flags' functions ignore.
  std::function<void(Invocation&, const std::string&)> apply;
};

// Reads a decimal number that must fill the whole text and lie within low and high, both included.
// The option argument is just the label for the message, so callers also pass "EMBER_PORT" or
// "JOB".
int parseNumber(const std::string& option, const std::string& text, int low, int high) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number too large for int sets error and so ends in the same message as one out of range. The
  // end test catches text such as "3x", where from_chars stops after the 3 without an error.
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
    throw ClientError(ExitStatus::usage, option + " needs a number from " + std::to_string(low) +
                                             " to " + std::to_string(high) + ", not \"" + text +
                                             "\"");
  return value;
}

Medium parseMedium(const std::string& text) {
  // Lower-casing works on a copy so that the message below can quote the text as the user typed
  // it.
  std::string word = text;
  // Taking the character as unsigned char matters: tolower is undefined for the negative values
  // that a plain char may hold for bytes above 127.
  std::transform(word.begin(), word.end(), word.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  // The three CD spellings share one value, so the difference between CD-R and CD-RW is not kept.
  if (word == "cd" || word == "cd-r" || word == "cd-rw") return Medium::cd;
  if (word == "dvd+rw") return Medium::dvdPlusRW;
  if (word == "dvd+r") return Medium::dvdPlusR;
  if (word == "bd-r") return Medium::bdR;
  if (word == "bd-re") return Medium::bdRE;
  throw ClientError(ExitStatus::usage,
                    "--medium takes cd, dvd+rw, dvd+r, bd-r or bd-re, not \"" + text + "\"");
}

// The table is built on the first call and then stays unchanged until the program ends, so the
// pointers that findLong and findShort return into it remain valid. The help lists the options in
// this order.
const std::vector<OptionSpec>& optionTable() {
  static const std::vector<OptionSpec> table = {
      {"host", 0, "HOST", allCmds,
       "server to use, HOST or HOST:PORT; a comma-separated list lets a job go to the least busy "
       "(default: EMBER_HOST, else localhost)",
       [](Invocation& i, const std::string& v) { i.server.host = v; }},
      {"port", 0, "PORT", allCmds, "its port (default: EMBER_PORT, else 12411)",
       [](Invocation& i, const std::string& v) {
         i.server.port = parseNumber("--port", v, 1, 65535);
       }},
      {"tls", 0, nullptr, allCmds,
       "use the server's TLS port (give it with --port) and verify its certificate",
       [](Invocation& i, const std::string&) { i.server.tls.enabled = true; }},
      {"ca", 0, "FILE", allCmds,
       "with --tls: trust the certificate(s) in FILE instead of the system's store",
       [](Invocation& i, const std::string& v) { i.server.tls.caFile = v; }},
      {"user", 'u', "ID",
       jobCmds | sessionsCmd | passwdCmd | cancelCmd | jobsCmd | rerunCmd | holdCmd | releaseCmd |
           reportCmd,
       "log in with this account (default: EMBER_USER); the password comes from EMBER_PASSWORD or "
       "is asked for",
       [](Invocation& i, const std::string& v) { i.server.user = v; }},
      {"anonymous", 0, nullptr, jobCmds | sessionsCmd | cancelCmd | jobsCmd | rerunCmd | reportCmd,
       "work without an account even when EMBER_USER is set",
       [](Invocation& i, const std::string&) { i.server.user.clear(); }},
      {"copies", 'c', "N", burnCmd | copyCmd | rerunCmd, "number of copies to write",
       [](Invocation& i, const std::string& v) {
         i.job.copies = parseNumber("--copies", v, 1, 99);
         // Records that the user asked for a number, which the number itself cannot show: --copies
         // 1 may look the same as no option at all.
         i.copiesGiven = true;
       }},
      {"priority", 0, "N", jobCmds,
       "the job's priority in the writer queue, 0 to 9 (higher goes first; default: your "
       "account's, up to its maximum)",
       [](Invocation& i, const std::string& v) {
         // 0 is a valid priority here, so it cannot be taken to mean that none was given.
         i.job.priority = parseNumber("--priority", v, 0, 9);
       }},
      {"speed", 's', "N", jobCmds, "writing speed, 1 to 50 (the server may lower it)",
       [](Invocation& i, const std::string& v) { i.job.speed = parseNumber("--speed", v, 1, 50); }},
      {"verify", 0, nullptr, burnCmd | copyCmd, "compare the disc with its source after writing",
       [](Invocation& i, const std::string&) { i.job.verify = true; }},
      {"manifest", 0, nullptr, burnCmd,
       "put a SHA256SUMS of the files at the root of the disc (sha256sum -c checks it)",
       [](Invocation& i, const std::string&) { i.job.manifest = true; }},
      {"no-manifest", 0, nullptr, burnCmd, "no SHA256SUMS, even where the server adds one",
       [](Invocation& i, const std::string&) { i.job.manifest = false; }},
      {"simulate", 0, nullptr, jobCmds,
       "go through the job with the laser off (nothing is written)",
       [](Invocation& i, const std::string&) { i.job.simulate = true; }},
      {"multi-session", 0, nullptr, burnCmd,
       "leave the disc open so that a further session can be added",
       [](Invocation& i, const std::string&) { i.job.multiSession = true; }},
      {"no-joliet", 0, nullptr, burnCmd,
       "no Joliet names (long names for Windows) in the file system",
       [](Invocation& i, const std::string&) { i.job.joliet = false; }},
      {"no-rock-ridge", 0, nullptr, burnCmd, "no Rock Ridge extensions (Unix names and modes)",
       [](Invocation& i, const std::string&) { i.job.rockRidge = false; }},
      {"hfs", 0, nullptr, burnCmd, "add an HFS file system (for Macintosh systems)",
       [](Invocation& i, const std::string&) { i.job.hfs = true; }},
      {"volume-id", 0, "ID", burnCmd, "name of the disc (at most 32 characters)",
       [](Invocation& i, const std::string& v) { i.job.volumeId = v; }},
      {"boot-image", 0, "PATH", burnCmd,
       "make the disc bootable with this image; PATH is its path on the disc",
       [](Invocation& i, const std::string& v) { i.job.bootImage = v; }},
      {"medium", 0, "TYPE", burnCmd | blankCmd, "cd (the default), dvd+rw, dvd+r, bd-r or bd-re",
       [](Invocation& i, const std::string& v) { i.job.medium = parseMedium(v); }},
      {"all", 0, nullptr, jobsCmd, "everyone's jobs (for an administrator)",
       [](Invocation& i, const std::string&) { i.all = true; }},
      {"offline", 0, nullptr, jobCmds,
       "once a writer is reserved, leave the job to the server and exit",
       [](Invocation& i, const std::string&) { i.job.offline = true; }},
      {"show-output", 'v', nullptr, jobCmds | rerunCmd, "show the writing tools' own output",
       [](Invocation& i, const std::string&) { i.job.showOutput = true; }},
      {"verbose", 0, nullptr, jobCmds,
       "the same: the tools' own lines, also those behind an explained failure",
       [](Invocation& i, const std::string&) { i.job.showOutput = true; }},
      {"blank-first", 0, nullptr, burnCmd | copyCmd, "blank a rewritable medium before writing",
       [](Invocation& i, const std::string&) { i.job.blankFirst = true; }},
      {"require-empty", 0, nullptr, burnCmd, "refuse a medium that is not empty",
       [](Invocation& i, const std::string&) { i.job.requireEmpty = true; }},
      {"dao", 0, nullptr, burnCmd, "write an audio CD in disc-at-once mode (no gaps added)",
       [](Invocation& i, const std::string&) { i.job.dao = true; }},
      {"overburn", 0, nullptr, burnCmd, "allow writing beyond the medium's official capacity",
       [](Invocation& i, const std::string&) { i.job.overburn = true; }},
      {"format", 0, nullptr, burnCmd, "format the DVD+RW or BD-RE before writing",
       [](Invocation& i, const std::string&) { i.job.format = true; }},
      {"no-defect-management", 0, nullptr, burnCmd,
       "BD: write without the drive's spare areas (more room, bad blocks not replaced)",
       [](Invocation& i, const std::string&) { i.job.defectManagement = false; }},
      {"dvd-video", 0, nullptr, burnCmd,
       "write a DVD-Video disc when the files hold a VIDEO_TS folder",
       [](Invocation& i, const std::string&) { i.job.dvdVideo = true; }},
      {"audio", 0, nullptr, burnCmd, "make an audio CD of MP3, Ogg Vorbis and WAV files",
       [](Invocation& i, const std::string&) { i.kind = SessionKind::audio; }},
      {"data", 0, nullptr, burnCmd, "make a data disc, also of a single .iso file",
       [](Invocation& i, const std::string&) { i.kind = SessionKind::data; }},
      {"session", 0, "NAME", burnCmd,
       "keep the upload on the server as session NAME (needs an account)",
       [](Invocation& i, const std::string& v) { i.sessionName = v; }},
      {"json", 0, nullptr, statusCmd | reportCmd,
       "print the server's JSON as it is (status.json, the report), for programs",
       [](Invocation& i, const std::string&) { i.json = true; }},
      {"help", 'h', nullptr, allCmds, "show this help",
       [](Invocation& i, const std::string&) { i.help = true; }},
  };
  return table;
}

// The name comes without its two dashes and has to match in full; an abbreviation such as "verb"
// finds nothing. Null means unknown, which split turns into a usage error.
const OptionSpec* findLong(const std::string& name) {
  for (const auto& entry : optionTable())
    if (name == entry.longName) return &entry;
  return nullptr;
}

const OptionSpec* findShort(char name) {
  for (const auto& entry : optionTable())
    if (entry.shortName == name) return &entry;
  return nullptr;
}

// Returns null for an unknown name. The callers treat that differently: parse reports an error,
// while helpText falls back to the general help.
const Subcommand* findSubcommand(const std::string& name) {
  for (const auto& sub : subcommandTable)
    if (name == sub.name) return &sub;
  return nullptr;
}

// Must agree with the values of ExitStatus in ClientError.h, because the numbers are written out
// by hand here. Both forms of the help end with this text.
const char exitStatusHelp[] =
    "Exit status:\n"
    "  0  the job was done (ember cancel: the job was cancelled)\n"
    "  1  the job failed on the medium (writing, fixating or verifying went wrong)\n"
    "  2  wrong command line, or local files that cannot be uploaded\n"
    "  3  the server could not be reached, or the connection broke\n"
    "  4  the server refused the job (login, anonymous use, options, queue full, session\n"
    "     too big...); nothing was written (ember cancel: no such job, or not yours)\n"
    "  5  cancelled: with Ctrl-C or ember cancel, or no medium was inserted in time\n";

// Builds the option part of a subcommand's help from the same masks that parse checks, so the help
// lists just the options that the subcommand accepts.
std::string optionLines(unsigned bit) {
  std::ostringstream out;
  for (const auto& entry : optionTable()) {
    if (!(entry.appliesTo & bit)) continue;
    // The four blanks are as wide as "-u, ", so the long names line up whether or not there is a
    // short one.
    std::string left = entry.shortName ? std::string("-") + entry.shortName + ", " : "    ";
    left += std::string("--") + entry.longName;
    if (entry.valueName) left += std::string(" ") + entry.valueName;
    out << "  " << left;
    // Pads the left part to 26 characters: "-u, --user ID" has 13 and gets 13 blanks. A part of 26
    // or more still gets one blank, so the help of --no-defect-management, exactly 26 wide with
    // its indent, starts one column later. The size test also keeps the unsigned subtraction from
    // wrapping.
    out << std::string(left.size() < 26 ? 26 - left.size() : 1, ' ') << entry.help << "\n";
  }
  return out.str();
}

// An option as split found it, not yet applied: the subcommand that decides whether it is allowed
// may come after it on the command line.
struct ParsedOption {
  // Points into the static table of optionTable(); split does not store an option without an
  // entry, so it is not null.
  const OptionSpec* entry;
  std::string written;  // as the user wrote it, for messages
  std::string value;
};

/// Splits the arguments into options (with their values) and operands.
void split(const std::vector<std::string>& arguments, std::vector<ParsedOption>& options,
           std::vector<std::string>& operands) {
  // An index rather than a range loop, because an option with a separate value also consumes the
  // next argument.
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    const std::string& argument = arguments[at];
    // Everything after "--" is an operand even if it starts with a dash, so a file named -x can be
    // given as "-- -x". The "--" itself is dropped.
    if (argument == "--") {
      operands.insert(operands.end(), arguments.begin() + static_cast<long>(at) + 1,
                      arguments.end());
      return;
    }
    // An empty argument and a lone "-" count as operands. Operands do not end the options, so
    // "ember burn DIR --verify" works like "ember burn --verify DIR".
    if (argument.size() < 2 || argument[0] != '-') {
      operands.push_back(argument);
      continue;
    }
    const OptionSpec* entry = nullptr;
    std::string written;
    // Optional, so that "--volume-id=" with an empty value differs from "--volume-id" without one,
    // which takes its value from the next argument.
    std::optional<std::string> attached;
    if (argument[1] == '-') {
      // Cuts at the first equals sign, so the value may contain more of them: "--volume-id=A=B"
      // gives "A=B". Without one, find returns npos and substr keeps the whole argument.
      const auto equals = argument.find('=');
      written = argument.substr(0, equals);
      if (equals != std::string::npos) attached = argument.substr(equals + 1);
      entry = findLong(written.substr(2));
    } else {
      written = argument.substr(0, 2);
      // What follows the letter is its value, so "-c3" means 3 copies. Flags therefore cannot be
      // bundled: "-vh" is read as -v with the value "h" and refused below. An equals sign would be
      // part of the value too, so "-c=3" fails as a number.
      if (argument.size() > 2) attached = argument.substr(2);
      entry = findShort(argument[1]);
    }
    if (!entry)
      throw ClientError(ExitStatus::usage, "unknown option " + written + " (see ember --help)");
    // A null valueName marks a flag. It leaves the next argument alone and refuses an attached
    // value, so "--verify=no" is an error instead of turning verification on.
    if (!entry->valueName) {
      if (attached) throw ClientError(ExitStatus::usage, "option " + written + " takes no value");
      options.push_back({entry, written, ""});
      continue;
    }
    if (!attached) {
      if (at + 1 >= arguments.size())
        throw ClientError(ExitStatus::usage, "option " + written + " needs a value");
      // Moves the loop on past the value so that it is not read again as an operand. The argument
      // is taken as it is, even with a leading dash: "--session --audio" names the session
      // "--audio".
      attached = arguments[++at];
    }
    options.push_back({entry, written, *attached});
  }
}

// Fills in the settings that options may later overwrite. The lookup returns null for a variable
// that is not set; an empty host, port or user counts as not set either.
void applyEnvironment(Invocation& invocation, const CommandLine::Environment& environment) {
  if (const char* host = environment("EMBER_HOST"); host && *host) invocation.server.host = host;
  // The variable's own name serves as the label, so an error points at the environment and not at
  // --port.
  if (const char* port = environment("EMBER_PORT"); port && *port)
    invocation.server.port = parseNumber("EMBER_PORT", port, 1, 65535);
  if (const char* user = environment("EMBER_USER"); user && *user) invocation.server.user = user;
  // Unlike the others, an empty password is taken over, since it is set.
  if (const char* password = environment("EMBER_PASSWORD"); password)
    invocation.server.password = password;
}

// Checks the operands and the combinations of options for the chosen subcommand, and stores
// blankMode and jobId on the way. It has to run after the options were applied, because the burn
// rules look at the final session name and medium.
void checkOperands(Invocation& invocation) {
  auto& operands = invocation.operands;
  const std::string& sub = invocation.subcommand;
  // For the subcommands without arguments; reports the first operand that is too many.
  const auto none = [&]() {
    if (!operands.empty())
      throw ClientError(ExitStatus::usage,
                        "ember " + sub + " takes no arguments, got \"" + operands[0] + "\"");
  };
  if (sub == "burn") {
    // A burn without a PATH is accepted when --session names a stored session to write again.
    if (operands.empty() && invocation.sessionName.empty())
      throw ClientError(ExitStatus::usage,
                        "ember burn needs at least one PATH (see ember burn --help)");
    const JobSettings& job = invocation.job;
    // These tests read the finished settings, not the options as they come, so "--format --medium
    // dvd+rw" is as good as the reverse order.
    if (job.format && job.medium != Medium::dvdPlusRW && job.medium != Medium::bdRE)
      throw ClientError(ExitStatus::usage, "--format needs --medium dvd+rw or bd-re");
    // The setting is stored in the positive sense, so the option shows up here as false.
    if (!job.defectManagement && job.medium != Medium::bdR && job.medium != Medium::bdRE)
      throw ClientError(ExitStatus::usage, "--no-defect-management needs --medium bd-r or bd-re");
    if (job.dvdVideo && job.medium != Medium::dvdPlusRW && job.medium != Medium::dvdPlusR)
      throw ClientError(ExitStatus::usage, "--dvd-video needs --medium dvd+rw or dvd+r");
  } else if (sub == "blank") {
    if (operands.size() > 1)
      throw ClientError(ExitStatus::usage, "ember blank takes one mode: all, fast or session");
    if (!operands.empty()) {
      if (operands[0] != "all" && operands[0] != "fast" && operands[0] != "session")
        throw ClientError(ExitStatus::usage, "unknown blanking mode \"" + operands[0] +
                                                 "\": use all, fast or session");
      // Without an operand blankMode keeps the value it had in a new Invocation.
      invocation.blankMode = operands[0];
    }
  } else if (sub == "cancel") {
    if (operands.size() > 1)
      throw ClientError(ExitStatus::usage, "ember cancel takes one job number");
    // A check alone: the operand stays text, and runCancel converts it with std::stoi. The limit
    // is the largest 32-bit int, so stoi does not overflow, and text such as "12x", which stoi
    // would read as 12, is refused here.
    if (!operands.empty()) parseNumber("JOB", operands[0], 1, 2147483647);
  } else if (sub == "report") {
    if (operands.size() != 1)
      throw ClientError(ExitStatus::usage, "ember report takes one job number");
    // The result is dropped as for cancel; the number stays available as text in operands.
    parseNumber("JOB", operands[0], 1, 2147483647);
  } else if (sub == "rerun") {
    if (operands.size() != 1)
      throw ClientError(ExitStatus::usage, "usage: ember rerun [--copies N] JOB");
    parseNumber("JOB", operands[0], 1, 2147483647);
  } else if (sub == "hold" || sub == "release") {
    if (operands.size() != 1) throw ClientError(ExitStatus::usage, "usage: ember " + sub + " JOB");
    // Here the number is kept in jobId, so hold and release need not convert the operand again.
    invocation.jobId = parseNumber("JOB", operands[0], 1, std::numeric_limits<int>::max());
  } else if (sub == "account") {
    // Looks at the shape alone: the word "create" and two more operands. Neither the ID nor the
    // address is examined here.
    if (operands.size() != 3 || operands[0] != "create")
      throw ClientError(ExitStatus::usage, "usage: ember account create ID EMAIL");
  } else {
    // Reached by the subcommands without a branch above, such as status, watch and copy. A new one
    // that takes operands needs its own branch, or they are refused here.
    none();
  }
}

/// Reads the --host text, which may name several servers; with one the settings name it.
void resolveHosts(ServerSettings& server) {
  // The port passed along is the final one, from --port, EMBER_PORT or the initial setting, which
  // is why parse calls this after the options.
  std::vector<ServerAddress> list = HostChoice::parseList(server.host, server.port);
  // front() relies on parseList returning at least one address. The first one is copied out before
  // the list is moved below.
  server.host = list.front().host;
  server.port = list.front().port;
  // With several servers, alternatives receives the complete list, including the first address
  // already set above. With a single server it is left untouched.
  if (list.size() > 1) server.alternatives = std::move(list);
}

}  // namespace

// Collects the names from the table once; later calls return the same vector, so the reference
// stays valid.
const std::vector<std::string>& CommandLine::subcommands() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (const auto& sub : subcommandTable) all.push_back(sub.name);
    return all;
  }();
  return names;
}

// Works in a fixed order: environment, splitting, the cases without a subcommand, then options and
// checks for the subcommand found. Errors on the command line leave as ClientError with
// ExitStatus::usage.
Invocation CommandLine::parse(const std::vector<std::string>& arguments,
                              const Environment& environment) {
  Invocation invocation;
  // Has to come before any option is applied, since the later assignment wins: --host then
  // overrides EMBER_HOST.
  applyEnvironment(invocation, environment);
  std::vector<ParsedOption> options;
  std::vector<std::string> operands;
  // --version is not in the option table, so it works just as the sole argument; beside others
  // split reports it as unknown.
  if (arguments.size() == 1 && arguments[0] == "--version") {
    invocation.version = true;
    return invocation;
  }
  split(arguments, options, operands);
  // The word after help is not checked here; for an unknown name helpText shows the general help.
  // Options given along with it are not applied, though split has already refused unknown ones.
  if (!operands.empty() && operands[0] == "help") {
    invocation.help = true;
    if (operands.size() > 1) invocation.subcommand = operands[1];
    return invocation;
  }
  // Without a subcommand there is no bit to test options against, so none is applied; the loop
  // merely looks for a request for help.
  if (operands.empty()) {
    // Comparing the entry's short name covers both -h and --help, as the two lead to the same
    // table row.
    for (const auto& option : options)
      if (option.entry->shortName == 'h') invocation.help = true;
    if (!invocation.help)
      throw ClientError(ExitStatus::usage, "no subcommand given (see ember --help)");
    return invocation;
  }
  // The first operand is the subcommand even when options precede it, as in "ember --port 12411
  // status".
  const Subcommand* sub = findSubcommand(operands[0]);
  if (!sub)
    throw ClientError(ExitStatus::usage,
                      "unknown subcommand \"" + operands[0] + "\" (see ember --help)");
  invocation.subcommand = sub->name;
  // Leaves out the subcommand itself, so operands[0] is from here on its first argument.
  invocation.operands.assign(operands.begin() + 1, operands.end());
  // Applies the options in the order written, so a later one replaces an earlier one. "--user ID
  // --anonymous" ends without a user, while "--anonymous --user ID" ends with that account.
  for (const auto& option : options) {
    if (!(option.entry->appliesTo & sub->bit))
      throw ClientError(ExitStatus::usage,
                        "option " + option.written + " does not apply to ember " + sub->name);
    option.entry->apply(invocation, option.value);
  }
  // Returns before the checks so that "ember burn --help" works without a PATH. Options that do
  // not apply or have a bad value were already refused in the loop.
  if (invocation.help) return invocation;
  const auto given = [&](const char* name) {
    return std::any_of(options.begin(), options.end(), [&](const ParsedOption& option) {
      // Makes a std::string of the name so that the characters are compared; two plain char
      // pointers would compare addresses.
      return option.entry->longName == std::string(name);
    });
  };
  // Has to search the options as given: both write the same field, kind, so after applying them
  // just the later one can be seen.
  if (given("audio") && given("data"))
    throw ClientError(ExitStatus::usage, "--audio and --data exclude each other");
  checkOperands(invocation);
  // Comes last, when both the host text and the port are final, so --host and --port may be given
  // in either order.
  resolveHosts(invocation.server);
  return invocation;
}

// Returns the help of one subcommand, or the general help for an empty or unknown name.
std::string CommandLine::helpText(const std::string& subcommand) {
  std::ostringstream out;
  if (const Subcommand* sub = findSubcommand(subcommand)) {
    out << "Usage: " << sub->synopsis << "\n\n"
        << sub->description << "\n\nOptions:\n"
        << optionLines(sub->bit);
    // The passage on Ctrl-C is for the commands that start a job: burn, blank, copy and rerun.
    if (sub->bit & (jobCmds | rerunCmd))
      out << "\nCtrl-C cancels the job while it waits in the queue or for a medium. Once the\n"
             "server writes, Ctrl-C asks whether to cancel the job (a half-written CD-R is\n"
             "lost); without a terminal it cancels the job at once. A second Ctrl-C leaves the\n"
             "job running on the server. The job's number, printed when the server takes the\n"
             "job, lets ember cancel stop it from elsewhere.\n";
    out << "\nEnvironment: EMBER_HOST, EMBER_PORT, EMBER_USER, EMBER_PASSWORD.\n\n"
        << exitStatusHelp;
    return out.str();
  }
  out << "Usage: ember SUBCOMMAND [OPTIONS] [ARGUMENTS]\n\n"
         "ember talks to an Emberd CD/DVD writing server.\n\nSubcommands:\n";
  for (const auto& sub : subcommandTable) out << "  " << sub.synopsis << "\n";
  // These common options are written out by hand, so a changed default or name in optionTable()
  // has to be changed here as well. The subcommands' own help takes its lines from the table.
  out << "\nember SUBCOMMAND --help (or ember help SUBCOMMAND) describes one of them.\n"
         "\nCommon options:\n"
         "      --host HOST           server to use (default: EMBER_HOST, else localhost)\n"
         "      --port PORT           its port (default: EMBER_PORT, else 12411)\n"
         "      --tls                 use the server's TLS port (give it with --port) and verify\n"
         "                            its certificate and host name\n"
         "      --ca FILE             with --tls: trust FILE instead of the system's certificates\n"
         "  -u, --user ID             log in with this account (default: EMBER_USER); without\n"
         "                            one ember works anonymously where the server allows it\n"
         "  -h, --help                show help\n"
         "      --version             show ember's version\n"
         "\nThe password of an account comes from EMBER_PASSWORD or is asked for without echo.\n\n"
      << exitStatusHelp;
  return out.str();
}

}  // namespace emberd::ember
