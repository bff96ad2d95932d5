// What the dispatcher knows of a command word besides its handler: who may use it, how it
// meets a project being recorded, and how its line is logged, masked and answered.
#pragma once

namespace emberd {

/// Who may use a command.
enum class CommandAccess {
  /// A logged-in client, or any client while anonymous use is on; everyone else gets
  /// "Anonymous use is not permitted.". Commands that need an account check it themselves.
  identified,
  /// Any client, also before it logs in while anonymous use is off: the commands a client
  /// identifies itself with.
  beforeLogin,
};

/// What a command does while "saveProject" records a project.
enum class ProjectRecording {
  /// Ends the recording (the project is put in place), then runs.
  ends,
  /// Runs and leaves the recording on ("list": a client looks at the export area meanwhile).
  goesOn,
  /// Is written to the project and answered OK instead of being run.
  recorded,
};

/// The properties of one command word, registered with it in the CommandTable. The defaults
/// are those of most commands.
struct CommandProperties {
  CommandAccess access = CommandAccess::identified;
  ProjectRecording recording = ProjectRecording::ends;
  /// Neither takes long nor waits for anything but its own data: the replies before it, which
  /// the client sent without waiting for, may wait for its reply and go out together.
  bool endsAtOnce = false;
  /// Logged at level 4 instead of 3: the line comes once for every file of an upload.
  bool quietLog = false;
  /// The argument (counted from 1) from which on the line holds a password, masked before the
  /// line is logged or dumped; 0 when it holds none.
  int passwordArgument = 0;
  /// The argument (counted from 1) that announces how many bytes of upload data follow the
  /// line, to be read and dropped when the command is refused before it runs; 0 for none.
  int uploadLengthArgument = 0;
};

}  // namespace emberd
