#pragma once

namespace emberd {

/// Texts fixed at build time that the server shows to people: in HTTP headers, on its pages
/// and in the greeting of the command protocol.
inline constexpr const char* kProductName = "Emberd";
inline constexpr const char* kVersion = "0.1";
inline constexpr const char* kAuthor = "the Emberd developers";
inline constexpr const char* kAuthorHome = "http://localhost/";
inline constexpr const char* kProjectHome = "http://localhost/";

}  // namespace emberd
