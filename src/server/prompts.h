#pragma once
// Prompts and resources as clients list and fetch them. The core serves what
// it is given; what they say is the callers' business.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/error.h"

namespace fodrik::server {

struct PromptArgument {
  std::string name;
  std::string description;
  bool required = false;
};

// Prompt arguments arrive as strings, whatever they stand for.
using PromptArguments = std::map<std::string, std::string, std::less<>>;

// A message a person picks from the assistant's menu, sent as theirs.
struct Prompt {
  std::string name;
  std::string title;
  std::string description;
  std::vector<PromptArgument> arguments;
  // The user message for these arguments; an error names the argument at
  // fault and is the caller's mistake.
  std::function<Result<std::string>(const PromptArguments&)> message;
};

// A document the client may read, fetched afresh on every read.
struct Resource {
  std::string uri;
  std::string name;
  std::string title;
  std::string description;
  std::string mimeType;
  bool listed = true;  // false: read by its URI only, as a tool's view is
  std::function<Result<std::string>()> read;
};

}  // namespace fodrik::server
