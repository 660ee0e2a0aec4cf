#pragma once
// The prompts a person picks from the assistant's menu: each a message that
// says which tools to call and how to answer.
#include <set>
#include <string>
#include <vector>

#include "server/prompts.h"

namespace fodrik::handlers {

// The prompts whose tools are enabled. Each message names only enabled tools,
// so a step whose tool is missing is left out rather than sent to fail.
std::vector<server::Prompt> Prompts(const std::set<std::string>& enabledTools);

}  // namespace fodrik::handlers
