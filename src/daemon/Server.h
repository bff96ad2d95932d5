#pragma once

#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "daemon/CommandLine.h"
#include "daemon/CommandTable.h"
#include "daemon/JobOptions.h"
#include "foundation/ReplacementFile.h"
#include "foundation/String.h"
#include "net/QueueClient.h"
#include "writing/DiscInfo.h"

namespace emberd {

class Process;
class ServiceQueue;
class Session;

/// The command protocol handler of one client connection: it greets the client, reads command
/// lines, dispatches them through the CommandTable and answers every command with exactly one
/// "OK " or "ERR " line, before which commands and tool drivers may send INFO, HINT, CDRECORD,
/// MKISOFS and verifier lines. It is always used as its subclass DVDplusRW.
///
/// The class is declared here once; its operations live with the subsystem they belong to
/// (the dispatcher and reply primitives in src/daemon/Server.cpp, the tool drivers in
/// src/writing/, and so on). The data members are public because the store, the sessions,
/// the queues and the status page read and update the connection's state.
class Server : public QueueClient {
 public:
  static constexpr int kLineSize = 1024;  // command buffer, 1023 characters and NUL
  static constexpr int kMaxReply = 8190;  // formatted reply text
  static constexpr int kGreetingWaitMillis = 10000;

  /// Builds the handler on the connection's descriptor, which stays owned by the caller (the
  /// handler reads through a private duplicate). The greeting follows with greet().
  explicit Server(int fd);
  ~Server() override;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  /// Serves the command protocol on a connected descriptor until the client quits or the
  /// connection ends: builds a DVDplusRW, runs its command loop and destroys it. Exceptions
  /// outside a command are logged as "Exception: <message>". Used by the connection thread
  /// for silent clients and by the web server for the "KLNX" request.
  static void serveConnection(int fd);

  /// Sends the greeting lines and its final reply: OK "connected", or an ERR (configuration
  /// error, too many users) that sets `closing`.
  void greet();
  /// The command loop: reads and executes command lines until `closing` is set.
  void run();
  /// Runs one command line through the dispatcher's common steps and its handler.
  /// `commandLine` is a buffer of kLineSize bytes: a masked password is written back into it.
  void dispatch(char* commandLine);

  // ---- Reply primitives --------------------------------------------------------------------
  /// The final reply of a command: "OK " + text (formatted, cut at the first line feed).
  void ok(const char* format, ...) __attribute__((format(printf, 2, 3)));
  /// The final reply of a failed command: "ERR " + text.
  void err(const char* format, ...) __attribute__((format(printf, 2, 3)));
  /// An intermediate line "<kind> <text>"; CDRECORD and MKISOFS lines only when forwarded.
  void sendLine(const char* kind, const char* format, ...) __attribute__((format(printf, 3, 4)));
  /// An intermediate line whose text is a String; a text holding a line feed is logged and not
  /// sent. The heap String is released in every case (a temporary with String::free).
  void toClient(const char* kind, String* text);
  /// As above for a `+` chain: a temporary is released, any other String left to its owner.
  void toClient(const char* kind, String& text);

  // ---- Checks and decoding for the commands ---------------------------------------------------
  /// Throws "Not logged in." unless the connection has logged in.
  void requireLogin() const;
  /// Throws "no open session" unless a session is open.
  void requireSession() const;
  /// Throws "file name contains /../" when a "/"-separated component is exactly "..".
  static void checkFileName(const char* name);
  /// Decodes a command argument in place according to the announced protocol version.
  void decodeArgument(char* argument) const;
  /// Whether the connection has logged in with an account.
  bool loggedIn() const;

  // ---- Virtual operations (DVD media, overridden by DVDplusRW) --------------------------------
  /// Refuses DVD media when the writer cannot write them; the base accepts everything.
  virtual void checkDVDWriter() {}
  /// Blanks the CD-RW in the writer with mode "all", "fast", "session" (or "help").
  virtual void run_cdrecordBlank(const char* mode);
  /// Writes the session to DVD media; the base does nothing.
  virtual void writeDVD() {}

  // ---- Command groups: each registers its words in its own file ------------------------------
  static void addProtocolCommands(CommandTable& table);  // noop, quit (Server.cpp)
  static void addAccountCommands(CommandTable& table);   // login, user, system...
  static void addSessionCommands(CommandTable& table);   // sessions, uploads, projects, list
  static void addOptionCommands(CommandTable& table);    // resetOptions, set...
  static void addBurnCommands(CommandTable& table);      // blank, burnCopy, burnSession

  // Protocol commands.
  void cmdNoop(const CommandLine& command);
  void cmdQuit(const CommandLine& command);

  // Account commands.
  void cmdLogin(const CommandLine& command);
  void cmdNewAccount(const CommandLine& command);
  void cmdChangePassword(const CommandLine& command);
  void cmdSystem(const CommandLine& command);
  void cmdUser(const CommandLine& command);
  void cmdClient(const CommandLine& command);
  void cmdVm(const CommandLine& command);

  // Session, file and project commands.
  void cmdNewSession(const CommandLine& command);
  void cmdOpenSession(const CommandLine& command);
  void cmdCloseSession(const CommandLine& command);
  void cmdGetSessionInfo(const CommandLine& command);
  void cmdListSessions(const CommandLine& command);
  void cmdPutFile(const CommandLine& command);
  void cmdPutFileStart(const CommandLine& command);
  void cmdPutFileContinue(const CommandLine& command);
  void cmdPutFileEnd(const CommandLine& command);
  void cmdPutTrack(const CommandLine& command);
  void cmdMkdir(const CommandLine& command);
  void cmdRemove(const CommandLine& command);
  void cmdLinkFile(const CommandLine& command);
  void cmdLinkTrack(const CommandLine& command);
  void cmdList(const CommandLine& command);
  void cmdSaveProject(const CommandLine& command);
  void cmdLoadProject(const CommandLine& command);
  void cmdListProjects(const CommandLine& command);
  /// Shared body of "newSession" (fresh) and "openSession".
  void openSession(const CommandLine& command, bool fresh);
  /// Deletes the open Session, if any.
  void closeSession();
  /// Removes the remembered temporary session from the spool store and forgets its name.
  void removeTemporarySession();

  // Job option commands.
  void cmdResetOptions(const CommandLine& command);
  void cmdSetProtocol(const CommandLine& command);
  void cmdSetSpeed(const CommandLine& command);
  void cmdSetCopies(const CommandLine& command);
  void cmdSetMedium(const CommandLine& command);
  void cmdSetBootImage(const CommandLine& command);
  void cmdSetVolumeID(const CommandLine& command);
  void cmdSetVerify(const CommandLine& command);
  /// The set commands that switch one flag on ("setJoliet", "setDAO"...).
  void cmdSetFlag(const CommandLine& command);

  // Burn, copy and blank commands.
  void cmdBlank(const CommandLine& command);
  void cmdBurnCopy(const CommandLine& command);
  void cmdBurnSession(const CommandLine& command);
  void blankJob(const char* mode);
  void copyJob();
  void sessionJob();

  // ---- The connection as the wait queues see it ----------------------------------------
  int connectionId() const override { return id; }
  /// Sends HINT "rank N".
  void tellRank(int placesToGo) override;
  /// Waits up to `seconds` for client input or the end of the connection; a detached
  /// connection only sleeps and is never cancelled.
  bool cancelledWithin(int seconds) override;
  /// Waits until the client's input stream has data (or is closed) or `seconds` pass:
  /// positive for input, 0 for a time-out, negative for an error; does not consume input.
  int waitForInput(int seconds);

  // ---- Statistics ------------------------------------------------------------------------
  /// Appends the connection's line to the connects file.
  void recordConnection();
  /// Appends the sessions and disc information lines of one copy (kind "S", "I" or "C").
  void recordJob(const char* kind, const char* result);

  // ---- Child processes -------------------------------------------------------------------
  /// The next per-run tool output file name "<logDir>/<user>/<connect time>.<run>"; new String.
  String* nextRunLogName();

  // ---- Writer and reader reservation -----------------------------------------------------
  /// Waits for this connection's turn in `queue`; true when the client cancelled.
  bool waitForService(ServiceQueue* queue, int lastAllowed);
  void waitForReader();
  void waitForWriter();
  void reserveWriter();
  void announceReservation();

  // ---- Tool drivers ------------------------------------------------------------------------
  void run_mkisofs();
  void startMkisofs(Process& process);
  void run_cdrecord();
  void run_cdrecord2();
  void eject();
  void ejectReader();
  void load();
  void readATIP();
  void readMultiSessionInfo();
  void readTOC();
  /// True when the writer holds no usable medium; ejects an unusable one when asked.
  bool noDisc(bool ejectWhenEmpty);
  void run_cdrecordCopy();
  void run_cdrdaoCopy();
  void verify();
  void run_DVDplusRW_format();
  void growisofs();

  // ---- Connection state ------------------------------------------------------------------
  int id = 0;
  int readerNo = -1;
  int writerNo = -1;
  time_t connectTime = 0;
  time_t sessionStartTime = 0;
  time_t burnStartTime = 0;
  time_t writerObtainedTime = 0;
  int fd;
  FILE* in = nullptr;
  char line[kLineSize] = {};
  int runCounter = 0;
  long long uploadCounter = 0;
  int openCommands = 0;
  bool detached = false;
  String peerName{"unknown"};
  String clientSystem[2] = {"unknown", "unknown"};
  String userParts[2] = {"unknown", "unknown"};
  String userID{"unknown"};
  String passwordState{"unknown"};
  bool showCdrecord = false;
  bool showMkisofs = false;
  JobOptions options;
  DiscInfo discInfo;
  /// The open session (deleted by closeSession).
  std::unique_ptr<Session> session;
  /// Name of a temporary session to remove from the spool store when the handler ends.
  std::unique_ptr<String> sessionToRemove;
  /// Recording target of "saveProject", or null.
  std::unique_ptr<ReplacementFile> projectFile;  // the project being recorded, in place at its end
  bool closing = false;

  /// Live handlers and the number the next handler gets.
  static std::atomic<int> usersConnected;
  static std::atomic<int> nextConnectionId;

 private:
  void sendGreetingHints();
  void sendGreetingFile();
  void sendFinalGreeting();
  bool readCommandLine();
  void executeLine();
  void closeProjectFile();
  bool recordIntoProject(const CommandLine& command);
  void saveLineStr();
  void sendReply(const char* prefix, const char* text);
  void sendText(const char* kind, const String& text);
  void writeLine(const char* kind, const char* text);
  void sendBytes(const std::string& bytes);
  bool filtered(const char* kind) const;
};

}  // namespace emberd
