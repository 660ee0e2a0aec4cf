#include "main/tools.h"

#include <optional>
#include <utility>

#include "common/text.h"
#include "handlers/body_vitals.h"
#include "handlers/day_log.h"
#include "handlers/eating_patterns.h"
#include "handlers/energy_balance.h"
#include "handlers/food_delete.h"
#include "handlers/food_entry.h"
#include "handlers/renpho_readings.h"
#include "handlers/sleep_activity.h"
#include "handlers/summaries.h"

namespace fodrik::app {

std::span<const Family> families() {
  using namespace handlers;
  static constexpr Family kFamilies[] = {
      {"log", "day_log", {"database/day_log", ""}, registerDayLogTools},
      {"log", "summaries", {"database/summaries", ""}, registerSummariesTools},
      {"log", "energy_balance", {"database/energy_balance", ""}, registerEnergyBalanceTools},
      {"log", "eating_patterns", {"database/eating_patterns", ""}, registerEatingPatternsTools},
      {"health", "body_vitals", {"applehealth/body_vitals", ""}, registerBodyVitalsTools},
      {"health", "sleep_activity", {"applehealth/sleep_activity", ""}, registerSleepActivityTools},
      {"scale", "renpho_readings", {"renpho/renpho_readings", ""}, registerRenphoReadingsTools},
      {"edit", "food_entry", {"database/logged_entries", "gwtrpc/food"}, registerFoodEntryTools},
      {"edit", "food_delete", {"database/logged_entries", "gwtrpc/food"}, registerFoodDeleteTools},
  };
  return kFamilies;
}

Result<ToolGroups> registerTools(server::Server& s, const handlers::Handler& h) {
  ToolGroups groups;
  for (const auto& family : families()) {
    const std::size_t before = s.tools().size();
    if (auto r = family.registerTools(s, h); !r) return std::unexpected(r.error());
    auto& names = groups[std::string(family.profile)];
    for (std::size_t i = before; i < s.tools().size(); ++i) names.push_back(s.tools()[i].name);
  }
  return groups;
}

Result<std::set<std::string>> selectTools(std::string_view list, const ToolGroups& groups, Configured configured) {
  auto add = [](std::set<std::string>& to, const std::vector<std::string>& names) {
    to.insert(names.begin(), names.end());
  };
  auto group = [&](std::string_view name) -> const std::vector<std::string>& {
    static const std::vector<std::string> kNone;
    auto it = groups.find(name);
    return it == groups.end() ? kNone : it->second;
  };
  std::set<std::string> all;
  for (const auto& [profile, names] : groups) add(all, names);

  // Every name a profile stands for; nullopt when it is no profile.
  auto profile = [&](std::string_view name) -> std::optional<std::set<std::string>> {
    std::set<std::string> out;
    if (name == "all") return all;
    if (name == "read-only") {
      out = all;
      for (const auto& t : group("edit")) out.erase(t);
      return out;
    }
    if (name == "auto") {
      add(out, group("log"));
      add(out, group("edit"));
      if (configured.health) add(out, group("health"));
      if (configured.scale) add(out, group("scale"));
      return out;
    }
    if (groups.contains(name)) {
      add(out, group(name));
      return out;
    }
    return std::nullopt;
  };

  std::vector<std::pair<bool, std::string_view>> items;  // (removes, name)
  bool adds = false;
  for (std::size_t start = 0; start <= list.size();) {
    auto end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view item = trimSpace(list.substr(start, end - start));
    start = end + 1;
    if (item.empty()) continue;
    const bool removes = item.front() == '-';
    if (removes) item = trimSpace(item.substr(1));
    adds = adds || !removes;
    items.emplace_back(removes, item);
  }

  std::set<std::string> enabled = adds ? std::set<std::string>{} : all;
  for (const auto& [removes, name] : items) {
    std::set<std::string> names;
    if (auto p = profile(name)) {
      names = std::move(*p);
    } else if (all.contains(std::string(name))) {
      names.insert(std::string(name));
    } else {
      std::string valid = "profiles: all, auto, edit, health, log, read-only, scale; tools:";
      for (const char* sep = " "; const auto& t : all) valid += std::exchange(sep, ", ") + t;
      return fail("FODRIK_TOOLS: unknown tool or profile \"" + std::string(name) + "\" (" + valid + ")");
    }
    for (const auto& t : names) {
      if (removes)
        enabled.erase(t);
      else
        enabled.insert(t);
    }
  }
  if (enabled.empty()) return fail("FODRIK_TOOLS enables no tool: \"" + std::string(list) + "\"");
  return enabled;
}

}  // namespace fodrik::app
