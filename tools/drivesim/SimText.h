// Small text helpers shared by the simulated tools: splitting, trimming and parsing of the
// argument forms that the real drive tools accept.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace emberd {

bool startsWith(std::string_view text, std::string_view prefix);
bool endsWith(std::string_view text, std::string_view suffix);
std::string trim(std::string_view text);
std::string baseName(std::string_view path);
std::string directoryName(std::string_view path);
std::optional<long long> parseInteger(std::string_view text);
// Splits a line into words; a word may be double-quoted to hold blanks.
std::vector<std::string> splitQuoted(std::string_view line);
// "MM:SS:FF": a count of CD frames (75 a second) as minutes, seconds and frames.
std::string msfText(long frames);
// Parses a size such as "300s" (sectors of 2048 bytes), "12k", "3m" or "45000" (bytes) into bytes.
std::optional<long long> parseSize(std::string_view text);

}  // namespace emberd
