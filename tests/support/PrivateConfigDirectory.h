// The configuration directory of a test program. The process-wide configuration is built
// before main and reads the file EmberdConfig names, else /etc/Emberd/config, the file of a
// real installation, writing the default files there when it finds none. Every test program
// has one PrivateConfigDirectory, made before any other object of the program: it points
// EmberdConfig into a temporary directory of the program's own and removes that at exit, so
// that no test reads another run's configuration or leaves files in /etc/Emberd.
#pragma once

#include <sys/types.h>

#include <string>

namespace emberd::test_support {

class PrivateConfigDirectory {
 public:
  /// The program's one directory.
  static const PrivateConfigDirectory& instance();

  /// Makes /tmp/emberd-config-XXXXXX and points EmberdConfig at its file "config"; ends the
  /// program when it cannot, since its tests would then use /etc/Emberd.
  PrivateConfigDirectory();
  ~PrivateConfigDirectory();
  PrivateConfigDirectory(const PrivateConfigDirectory&) = delete;
  PrivateConfigDirectory& operator=(const PrivateConfigDirectory&) = delete;

  const std::string& configFile() const { return configFile_; }
  /// Points EmberdConfig at configFile() again, for a test that pointed it at a file of its
  /// own while it built a configuration.
  void pointEnvironmentHere() const;

 private:
  std::string path_;
  std::string configFile_;
  pid_t owner_;  // a forked child that exits leaves the directory to its parent
};

}  // namespace emberd::test_support
