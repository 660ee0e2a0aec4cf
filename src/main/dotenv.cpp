#include "main/dotenv.h"

#include <cctype>
#include <cstdlib>

#include "common/files.h"
#include "common/log.h"
#include "common/text.h"

namespace fodrik::app {

namespace {

bool isKeyChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

// Blank, tab and the return of a CRLF line; a vertical tab or form feed
// stays part of a value.
std::string_view trimBlanks(std::string_view s) { return trimOf(s, " \t\r"); }

}  // namespace

std::optional<std::map<std::string, std::string>> parseDotenv(std::string_view text) {
  std::map<std::string, std::string> out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = trimBlanks(text.substr(pos, nl - pos));
    pos = nl + 1;
    if (line.empty() || line.front() == '#') continue;
    if (line.starts_with("export ")) line = trimBlanks(line.substr(7));
    const auto eq = line.find_first_of("=:");
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view key = trimBlanks(line.substr(0, eq));
    if (key.empty()) return std::nullopt;
    for (char c : key)
      if (!isKeyChar(c)) return std::nullopt;
    std::string_view rest = trimBlanks(line.substr(eq + 1));
    std::string value;
    if (!rest.empty() && (rest.front() == '"' || rest.front() == '\'')) {
      const char q = rest.front();
      // A quoted value may span lines; find its closing quote in the whole text.
      const std::size_t open = static_cast<std::size_t>(rest.data() - text.data());
      std::string_view all = text.substr(open + 1);
      std::size_t i = 0;
      bool closed = false;
      for (; i < all.size(); ++i) {
        char c = all[i];
        if (c == '\\' && q == '"' && i + 1 < all.size()) {
          char n = all[++i];
          value.push_back(n == 'n' ? '\n' : n == 'r' ? '\r' : n == 't' ? '\t' : n);
          continue;
        }
        if (c == q) {
          closed = true;
          break;
        }
        value.push_back(c);
      }
      if (!closed) return std::nullopt;
      const std::size_t after = open + 1 + i + 1;
      std::size_t lineEnd = text.find('\n', after);
      if (lineEnd == std::string_view::npos) lineEnd = text.size();
      std::string_view tail = trimBlanks(text.substr(after, lineEnd - after));
      if (!tail.empty() && tail.front() != '#') return std::nullopt;
      pos = lineEnd + 1;
    } else {
      // An unquoted value ends at an inline comment (" #").
      if (auto c = rest.find(" #"); c != std::string_view::npos) rest = trimBlanks(rest.substr(0, c));
      value = std::string(rest);
    }
    out[std::string(key)] = std::move(value);
  }
  return out;
}

void loadDotenv(const std::string& path) {
  auto file = files::readFile(path);
  if (!file) return;
  auto vars = parseDotenv(file->text);
  if (!vars) {
    // The file's lines may hold secrets: name the file only.
    log::warning(path + " cannot be parsed; none of its variables were set");
    return;
  }
  for (const auto& [k, v] : *vars) setenv(k.c_str(), v.c_str(), /*overwrite=*/0);
}

}  // namespace fodrik::app
