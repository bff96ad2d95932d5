// Emberd --check-config, and the loading of the TLS files that the start shares with it.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace emberd {

class TlsContext;

/// Emberd --check-config: reads the configuration file as the daemon would (EmberdConfig, else
/// /etc/Emberd/config), runs the checks of a start that can run before it (those of
/// Config::findProblems, and the TLS files as the start loads them), and prints every
/// problem with its advice on `errors`, or that the configuration is fine on `output`. Returns
/// the exit status: 0 without problems, 1 with any.
int checkConfiguration(FILE* output, FILE* errors);

/// The TLS port's certificate and key, loaded as the start does (as root, before the port is
/// bound); null when no TLS port is configured. Throws "tlsPortNo <n> needs tlsCertificate and
/// tlsKey", or the loader's error naming the file that is missing, unreadable or wrong.
std::unique_ptr<TlsContext> loadTlsContext();

/// A hint of the status page (HTML, shell commands between square brackets) as plain text:
/// the list items on lines of their own, the commands without their brackets.
std::string plainHint(const char* html);

}  // namespace emberd
