// Server: the command protocol handler of one client connection, with its command groups' handlers
// and the jobs behind the burn commands.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "daemon/AccountSettings.h"
#include "daemon/ClientReplies.h"
#include "daemon/CommandLine.h"
#include "daemon/CommandTable.h"
#include "daemon/ConnectionIdentity.h"
#include "daemon/ConnectionJob.h"
#include "foundation/Descriptor.h"
#include "foundation/FileHandle.h"
#include "foundation/ReplacementFile.h"
#include "jobs/Job.h"
#include "jobs/JobOwner.h"
#include "net/BufferedInputStream.h"
#include "net/ByteStream.h"
#include "net/QueueClient.h"
#include "writing/DeviceSlot.h"
#include "writing/JobOptions.h"

namespace emberd {

class RegisteredJob;
class SpreadCopies;
class SpreadReplies;

/// The command protocol handler of one client connection: it greets the client, reads command
/// lines, dispatches them through the CommandTable and answers every command with exactly one
/// "OK " or "ERR " line, before which commands and tool drivers may send INFO, HINT, CDRECORD,
/// MKISOFS and verifier lines. It is always used as its subclass DVDplusRW.
///
/// The connection's state lives in three parts: who the client is (ConnectionIdentity), the
/// job it prepares (ConnectionJob, whose WritingJob the tool drivers of src/writing/ work on)
/// and the reply lines (ClientReplies, the drivers' ReplyChannel). The dispatcher and the
/// command loop are in Server.cpp, each command group in a file of its own.
class Server : public QueueClient {
 public:
  static constexpr int kLineSize = 1024;  // command buffer, 1023 characters and NUL
  /// The lowest protocol version whose clients are told the ids of their jobs ("HINT job N").
  static constexpr int kJobLinesProtocol = JobOptions::kJobLinesProtocol;
  static constexpr int kGreetingWaitMillis = 10000;

  /// Builds the handler on the connection's stream (plain or TLS), which stays owned by the
  /// caller; the handler reads it through a buffer of its own. The greeting follows with
  /// greet().
  explicit Server(ByteStream& stream);
  /// As above on a plain descriptor that stays owned by the caller (tests, fuzzing).
  explicit Server(int fd);
  ~Server() override;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  /// What the client sent behind its "KLNX" request line before the handler was built: the
  /// start of its command lines.
  struct EarlyInput {
    std::string bytes;
    /// The request line ended in a lone CR: a line feed that comes first still ends it.
    bool lineFeedMayFollow = false;
  };

  /// Serves the command protocol on a connection's stream until the client quits or the
  /// connection ends: builds a DVDplusRW, runs its command loop and destroys it. Exceptions
  /// outside a command are logged as "Exception: <message>". Used by the connection thread
  /// for silent clients and, with what came behind the request line, for the "KLNX" request.
  static void serveConnection(ByteStream& stream, const EarlyInput& early);
  static void serveConnection(ByteStream& stream) { serveConnection(stream, EarlyInput()); }

  /// Reads `early` before anything else of the connection; called before greet().
  void takeEarlyInput(const EarlyInput& early);
  /// Registers the words of every command group in `table`; CommandTable::instance() builds
  /// the process's table with it. A new group adds its function to the list in Server.cpp.
  static void addCommands(CommandTable& table);

  /// Sends the greeting lines and its final reply: OK "connected", or an ERR (configuration
  /// error, too many users) that ends the command loop.
  void greet();
  /// Whether the whole greeting is small enough for a fresh connection's send buffer, so that
  /// writing it never waits for the client (the greeting file is the only part that may be
  /// large).
  static bool greetingIsSmall();
  /// Whether the command loop has ended (or will not start: an ERR greeting).
  bool closing() const { return closing_; }
  /// The command loop: reads and executes command lines until the client quits or the
  /// connection ends.
  void run();
  /// The command loop for a connection that waits for its client elsewhere: executes the
  /// command lines that have arrived, and returns true once the next one has not arrived
  /// whole (all replies sent), false when the connection is done.
  bool serveArrived();
  /// When a connection waiting elsewhere counts as idle (idleTimeout without a session,
  /// sessionIdleTimeout with one); none when it may wait as long as it likes.
  std::optional<std::chrono::steady_clock::time_point> idleDeadline() const;
  /// Ends a connection that waited past its idleDeadline(), as the command loop does.
  void closeIdle();
  /// Gives the input buffer's memory back while the connection waits elsewhere.
  void shrinkInput() { input_->shrink(); }
  /// The bytes read from the connection and not taken as command lines yet.
  int bufferedInput() const { return input_->bufferedCount(); }
  /// Runs one command line through the dispatcher's common steps and its handler.
  /// `commandLine` is a buffer of kLineSize bytes: a masked password is written back into it.
  void dispatch(char* commandLine);

  ConnectionIdentity& identity() { return identity_; }
  const ConnectionIdentity& identity() const { return identity_; }
  ConnectionJob& job() { return job_; }
  const ConnectionJob& job() const { return job_; }
  ClientReplies& replies() { return replies_; }
  /// The command buffer of kLineSize bytes the loop reads into.
  char* commandBuffer() { return line_; }

  // ---- Checks and decoding for the commands ---------------------------------------------------
  /// Throws "file name contains /../" when a "/"-separated component is exactly "..".
  static void checkFileName(const char* name);
  /// Decodes a command argument in place according to the announced protocol version.
  void decodeArgument(char* argument) const;

  // ---- Virtual operations (DVD media, overridden by DVDplusRW) --------------------------------
  /// Refuses DVD media when the writer cannot write them; the base accepts everything.
  virtual void checkDVDWriter() {}
  /// Blanks the CD-RW in the writer with mode "all", "fast", "session" (or "help").
  void run_cdrecordBlank(const char* mode) { run_cdrecordBlank(job_.writing(), replies_, mode); }
  /// The same for `job`, whose lines go to `replies` (a copy on a further writer).
  virtual void run_cdrecordBlank(WritingJob& job, ReplyChannel& replies, const char* mode);
  /// Writes the session to DVD media as `job`; the base does nothing.
  virtual void writeDVD(WritingJob&, ReplyChannel&) {}

  // ---- The connection as the wait queues see it ----------------------------------------
  int connectionId() const override { return id_; }
  /// Sends HINT "rank N".
  void tellRank(int placesToGo) override;
  /// Waits up to `seconds` for client input or the end of the connection; a detached
  /// connection only sleeps and is never cancelled.
  bool cancelledWithin(int seconds) override;
  /// Waits until the client's input stream has data (or is closed) or `seconds` pass:
  /// positive for input, 0 for a time-out, negative for an error; does not consume input.
  int waitForInput(int seconds);
  /// Whether the client has sent something not read yet, or closed the connection, without
  /// waiting; also for the other threads of a job whose copies run at once.
  bool clientSentInput() const;

  /// Live handlers and the number the next handler gets.
  static std::atomic<int> usersConnected;
  static std::atomic<int> nextConnectionId;

 protected:
  // ---- The jobs behind the burn commands, and their statistics -------------------------------
  // Protected, not private: a test's handler runs one without the command in front of it.
  void blankJob(const char* mode);
  void copyJob();
  void sessionJob();
  void checkLargeFiles();
  /// Appends the sessions and disc information lines of one copy (kind "S", "I" or "C"):
  /// written when `failure` is null, else failed with its message and kind. Returns the bytes
  /// the writer reported as written.
  std::int64_t recordJob(const char* kind, const Exception* failure) {
    return recordJob(job_.writing(), kind, failure);
  }
  /// The same for the copy that `writing` wrote (a copy on a further writer).
  std::int64_t recordJob(const WritingJob& writing, const char* kind, const Exception* failure);
  /// Who a job this connection submits belongs to: its account once it logged in.
  JobOwner jobOwner() const;
  /// Tells a client that asked for job lines (protocol 5 and above) the id of its new job.
  void announceJob(const Job& job);
  /// Whether the job this connection runs has been cancelled.
  bool jobCancelled() const;
  /// Throws "job cancelled by ..." when the job this connection runs has been cancelled.
  void throwIfCancelled() const;
  /// The work of the job this connection runs is done: throws "job cancelled by ..." when a
  /// cancel request came first; afterwards a cancel request is refused as for an ended job.
  void settleJob() const;
  /// The failure that ends a job: `failure` itself, or, when the job was cancelled,
  /// "job cancelled by ..." in its place (`failure` is deleted then). Settles the job.
  Exception* jobFailure(Exception* failure) const;
  /// Records the end of a failed job, and of its copy `copy` unless that was recorded already;
  /// the failure to throw (the cancel's in place of `caught` when the job was cancelled).
  Exception* failedJob(RegisteredJob& registered, Exception* caught, int copy);
  /// The sentence a client is told of `failure`, from its text and the tools' last lines.
  std::string failureReason(const Exception& failure) const;
  /// The priority of the job this connection submits: its "setPriority", else the account's.
  int jobPriority() const;

 private:
  // ---- Command groups: each registers all of its words, from its own file --------------------
  static void addProtocolCommands(CommandTable& table);  // noop, quit (ProtocolCommands.cpp)
  static void addAccountCommands(CommandTable& table);   // login, user, system...
  static void addSessionCommands(CommandTable& table);   // sessions and projects
  static void addFileCommands(CommandTable& table);      // uploads, mkdir, links, list
  static void addOptionCommands(CommandTable& table);    // resetOptions, set...
  static void addBurnCommands(CommandTable& table);      // blank, burnCopy, burnSession
  static void addJobCommands(CommandTable& table);       // cancelJob, listJobs, holdJob, releaseJob
  static void addStationCommands(CommandTable& table);   // getQuota, jobHistory, rerunJob

  /// Throws "Not logged in." unless the connection has logged in.
  void requireLogin() const;
  /// Throws "no open session" unless a session is open.
  void requireSession() const;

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

  // Session and project commands.
  void cmdNewSession(const CommandLine& command);
  void cmdOpenSession(const CommandLine& command);
  void cmdCloseSession(const CommandLine& command);
  void cmdGetSessionInfo(const CommandLine& command);
  void cmdListSessions(const CommandLine& command);
  void cmdSaveProject(const CommandLine& command);
  void cmdLoadProject(const CommandLine& command);
  void cmdListProjects(const CommandLine& command);
  /// Shared body of "newSession" (fresh) and "openSession".
  void openSession(const CommandLine& command, bool fresh);
  /// The session from the spool's slot queue; a client silent for sessionIdleTimeout there
  /// loses its place and its connection.
  std::unique_ptr<Session> waitForSessionSlot(Store& spool, const char* user, const char* sessionID,
                                              bool fresh);
  /// Whether the session `id` of the store user `user` is this connection's to see: every
  /// session of an account; of a client without one only the session it opened itself.
  bool mayReachSession(const String& user, const char* id) const;

  // File commands.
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

  // Job option commands.
  void cmdResetOptions(const CommandLine& command);
  void cmdSetProtocol(const CommandLine& command);
  void cmdSetSpeed(const CommandLine& command);
  void cmdSetCopies(const CommandLine& command);
  void cmdSetMedium(const CommandLine& command);
  void cmdSetDefectManagement(const CommandLine& command);
  void cmdSetBootImage(const CommandLine& command);
  void cmdSetVolumeID(const CommandLine& command);
  void cmdSetVerify(const CommandLine& command);
  /// "setSpreadCopies on|off": whether the job's copies may run on every free writer.
  void cmdSetSpreadCopies(const CommandLine& command);
  /// "setManifest on|off": the checksum manifest of the data disc.
  void cmdSetManifest(const CommandLine& command);
  /// Restores the job options' defaults (the configured speed and checksum manifest).
  void resetJobOptions();
  /// Tells the open session whether to take the sums of its uploads, as the job's checksum
  /// manifest asks.
  void applyManifestOption();
  void cmdSetPriority(const CommandLine& command);
  /// The set commands that switch one flag on ("setJoliet", "setDAO"...).
  void cmdSetFlag(const CommandLine& command);

  // Burn, copy and blank commands.
  void cmdBlank(const CommandLine& command);
  void cmdBurnCopy(const CommandLine& command);
  void cmdBurnSession(const CommandLine& command);

  // Commands on jobs of the registry.
  void cmdCancelJob(const CommandLine& command);
  void cmdListJobs(const CommandLine& command);
  void cmdJobReport(const CommandLine& command);
  void cmdHoldJob(const CommandLine& command);
  void cmdReleaseJob(const CommandLine& command);
  /// Holds or releases the job the command names, for an administrator.
  void holdOrRelease(const CommandLine& command, bool held);
  /// The settings of the connection's account, or of anonymous use before a login; throws
  /// when the settings file does not read.
  AccountSettings ownSettings() const;

  // ---- A session job whose copies run on every writer it can get (ServerBurnCommands.cpp) ----
  /// What the threads of such a job share.
  struct SpreadJob {
    Job& job;
    SpreadCopies& copies;
    SpreadReplies& replies;
    bool dataJob;
    const char* statisticsKind;  // "S" or "I"
    const char* jobKind;
  };
  /// Whether the session job about to run spreads its copies: the client asked, the
  /// configuration allows it, there is more than one copy and more than one writer.
  bool spreadsCopies() const;
  /// Writes the copies of the session job on the writer the connection holds and on every
  /// further writer that is free or becomes free meanwhile; throws the first failure.
  void writeSpreadCopies(Job& job, bool dataJob, const char* statisticsKind, const char* jobKind);
  /// The body of a further writer's thread, working on `writing`: takes a writer whenever one
  /// is free and nobody waits for one, and writes copies on it while copies are left.
  void writeOnFurtherWriters(const SpreadJob& spread, WritingJob& writing);
  /// Writes copies on the writer `writing` holds while copies are left; with `yield` it
  /// stops after a copy when another job waits for a writer.
  void writeCopiesOn(WritingJob& writing, QueueClient& client, const SpreadJob& spread, bool yield);
  /// One copy of the session on the writer `writing` holds; the image of a data session,
  /// with `spread`, only once for all copies.
  void writeSessionCopy(WritingJob& writing, ReplyChannel& replies, bool dataJob,
                        SpreadCopies* spread);

  // Commands of a shared station: quotas, the jobs' history, re-runs.
  void cmdGetQuota(const CommandLine& command);
  void cmdJobHistory(const CommandLine& command);
  void cmdRerunJob(const CommandLine& command);
  /// Opens the session `id` of the store user `user` as it is stored; false (and nothing
  /// opened) when the spool holds no tracks of it.
  bool reopenStoredSession(const std::string& user, const std::string& id);

  /// Appends the connection's line to the connects file.
  void recordConnection();

  // Holds a run of small uploads (command line and data) per read of the connection; larger
  // upload pieces are read past it, straight into the session's piece buffer.
  static constexpr int kInputBufferSize = 65536;

  explicit Server(std::unique_ptr<ByteStream> ownStream);
  /// The construction's steps after the members: input, counters, peer, keep-alive.
  void start();

  void sendGreetingHints();
  void sendGreetingFile();
  void sendFinalGreeting();
  enum class LineRead { line, ended, idle };
  /// The command loop; with `untilInputRunsOut` it returns true when the next line has not
  /// arrived whole.
  bool serveCommands(bool untilInputRunsOut);
  /// Whether the next command line can be read without waiting (whole, or the input ended).
  bool lineArrived();
  /// Reads the next command line into the buffer: `ended` when the input ended before any
  /// byte, `idle` when it was not complete within `limit` seconds (0: no limit).
  LineRead readCommandLine(int limit);
  /// The seconds the client may take for its next line: sessionIdleTimeout while the
  /// connection holds a session, idleTimeout while not; 0: no limit.
  int silenceLimit() const;
  /// Logs that the connection is closed as idle after `limit` seconds, ends the command loop,
  /// and returns the text of the ERR line that tells the client.
  String idleClosing(int limit);
  /// Whether the line just read is the rest of a cut login or password change, to be dropped.
  bool droppedAsPasswordRest();
  void executeLine();
  /// Whether the next command line is buffered whole already and names a command that ends at
  /// once, so that the replies collected so far may wait for its reply.
  bool nextCommandEndsAtOnce() const;
  void closeProjectFile();
  /// Writes a command that the recording project stores into it and answers it (true), or
  /// ends the recording unless the command leaves it on (false).
  bool recordIntoProject(const CommandLine& command, ProjectRecording recording);
  void saveLineStr();
  /// Logs how many unknown lines were not dumped, if any.
  void logSkippedLineDumps();
  /// Who holds a device or waits in a queue, as the status documents show it: the account
  /// once the connection logged in, else the user word; and the peer.
  SlotOwner slotOwner() const;

  // Declared in this order: the replies and the input use the stream, the job refers to the
  // identity's user ID.
  std::unique_ptr<ByteStream> ownStream_;  // only for a handler built on a descriptor
  ConnectionIdentity identity_;
  ConnectionJob job_;
  ClientReplies replies_;
  int id_ = 0;
  /// The thread that took the connection first; names its line dumps also when other threads
  /// serve its later commands.
  int threadId_ = 0;
  /// The command stream: the connection's stream, read through one buffer for command lines
  /// and (through `uploads_`) for upload data.
  ByteStream& stream_;
  std::unique_ptr<BufferedInputStream> input_;
  FileHandle uploads_;
  char line_[kLineSize] = {};
  /// Recording target of "saveProject", or empty.
  /// The project being recorded by "saveProject", put in place when its recording ends.
  std::unique_ptr<ReplacementFile> projectFile_;
  bool closing_ = false;
  /// Open connections from this one's address, this one included, as of its start; 0 when
  /// the address is not counted (not IPv4).
  int connectionsOfPeer_ = 0;
  /// While the connection waits in the session slots' queue: when its silence ends the wait
  /// (sessionIdleTimeout), if it has a limit.
  std::optional<std::chrono::steady_clock::time_point> slotWaitEnd_;
  /// Set when the wait for a session slot was given up because the client stayed silent.
  bool silentInSlotQueue_ = false;
  /// Set while the rest of a login or password change longer than the buffer is being read.
  bool inPasswordRest_ = false;
  /// Set until the first line is read when a line feed that comes first ends the request line.
  bool dropFirstLineFeed_ = false;
  /// Since when the connection waits for its next command line.
  std::chrono::steady_clock::time_point waitingSince_ = std::chrono::steady_clock::now();
  int lineDumpsWritten_ = 0;
  long long lineDumpsSkipped_ = 0;
  /// The job the connection runs now, if any; others reach it through the registry.
  std::shared_ptr<Job> activeJob_;
};

}  // namespace emberd
