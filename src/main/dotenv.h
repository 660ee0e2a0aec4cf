#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace fodrik::app {

// Parses dotenv text: KEY=VALUE lines, "#" comments, optional "export ",
// single- or double-quoted values (double quotes honour \n, \" and \\).
// nullopt when any line cannot be parsed: such a file sets nothing.
std::optional<std::map<std::string, std::string>> parseDotenv(std::string_view text);

// Loads `path` into the environment; variables already present keep their
// value, even an empty one. A missing or unreadable file is ignored; an
// unparsable one too, with a warning.
void loadDotenv(const std::string& path);

}  // namespace fodrik::app
