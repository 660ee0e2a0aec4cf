/*
 * Turns a FODRIK_TOOLS list into the set of tool names to offer, starting from one table of tool
 * families. registerTools comes first: it registers the families on the server and fills the
 * ToolGroups that the selecting and describing functions read. A profile is what a user can name
 * in the list; a source is what a tool depends on, and it decides what "auto" includes and which
 * tools need a login. selectTools applies the list, and toolsFix words the advice for one it
 * refuses.
 */
#include "main/tools.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "common/text.h"
#include "handlers/body_vitals.h"
#include "handlers/charts.h"
#include "handlers/day_log.h"
#include "handlers/eating_patterns.h"
#include "handlers/energy_balance.h"
#include "handlers/food_delete.h"
#include "handlers/food_entry.h"
#include "handlers/renpho_readings.h"
#include "handlers/sleep_activity.h"
#include "handlers/summaries.h"
#include "handlers/weight_sources.h"

namespace fodrik::app {

std::span<const Family> families() {
  using namespace handlers;
  // The first two columns are profile and source, and they can differ: food_entry is in profile
  // "edit" with source "log", so it needs the login, while charts has source "any" and does not.
  // The array is static because the returned span only points at it.
  static constexpr Family kFamilies[] = {
      {"log", "log", "day_log", {"database/day_log", ""}, dayLogTools},
      {"log", "log", "summaries", {"database/summaries", ""}, summariesTools},
      {"log", "log", "energy_balance", {"database/energy_balance", ""}, energyBalanceTools},
      {"log", "log", "eating_patterns", {"database/eating_patterns", ""}, eatingPatternsTools},
      {"health", "health", "body_vitals", {"applehealth/body_vitals", ""}, bodyVitalsTools},
      {"health", "health", "sleep_activity", {"applehealth/sleep_activity", ""}, sleepActivityTools},
      {"scale", "scale", "renpho_readings", {"renpho/renpho_readings", ""}, renphoReadingsTools},
      {"edit", "log", "food_entry", {"database/logged_entries", "gwtrpc/food"}, foodEntryTools},
      {"edit", "log", "food_delete", {"database/logged_entries", "gwtrpc/food"}, foodDeleteTools},
      {"insights", "log", "weight_sources", {"database/weight_sources", "renpho/weight_sources", "applehealth/weight_sources"}, weightSourcesTools},
      {"insights", "any", "charts", {"database/charts", "chart/chart", ""}, chartsTools},
  };
  return kFamilies;
}

std::size_t toolCount(std::string_view profile) {
  std::size_t n = 0;
  // An empty profile counts every family's tools; a profile no family has gives 0.
  for (const auto& family : families())
    if (profile.empty() || family.profile == profile) n += family.tools().size();
  return n;
}

Result<ToolGroups> registerTools(server::Server& s, const handlers::Handler& h) {
  ToolGroups groups;
  for (const auto& family : families()) {
    // Stops at the first failure without taking back the families already registered, so the
    // caller should give up on this server.
    if (auto r = handlers::registerFamily(s, family.tools(), h); !r) return std::unexpected(r.error());
    // Families with the same profile add to one list: "log" gathers the tools of four.
    auto& names = groups.profiles[std::string(family.profile)];
    for (const auto& row : family.tools()) {
      names.emplace_back(row.info.name);
      groups.sources[std::string(row.info.name)] = family.source;
    }
  }
  return groups;
}

namespace {

// "all", "auto" and "read-only" are worked out in selectTools; the other five are profiles from
// the families table. A profile added there belongs here too, or known() reports it as unknown
// although selectTools accepts it.
constexpr std::string_view kProfiles[] = {"all", "auto", "edit", "health", "insights", "log", "read-only", "scale"};

// Offered only when named, by "all" or by "auto": with FODRIK_TOOLS unset
// the list a client sees stays the one it has always seen.
constexpr std::string_view kOptIn = "insights";

// How people spell a profile or tool: any case, "_" or nothing for the
// profile's "-".
std::string canonical(std::string_view name) {
  std::string n = lowerAscii(name);
  if (n == "read_only" || n == "readonly") return "read-only";
  return n;
}

// Levenshtein distance, for suggesting what a typo meant.
std::size_t editDistance(std::string_view a, std::string_view b) {
  // One row of the usual table is enough: after round i, row[j] is the distance between the first
  // i characters of a and the first j of b. "helth" to "health" is 1; the swapped letters of "lgo"
  // for "log" cost 2.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // The old row[j] is saved before it is overwritten, since the next column needs it as its
      // diagonal.
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

struct Item {
  bool removes;
  std::string name;  // as written, trimmed
};

std::vector<Item> items(std::string_view list) {
  std::vector<Item> out;
  // The last piece sets end to the list's size, so start becomes size + 1 and the loop ends. "log,
  // -edit," gives an added "log" and a removed "edit"; the empty piece after the last comma is
  // dropped.
  for (std::size_t start = 0; start <= list.size();) {
    auto end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view item = trimSpace(list.substr(start, end - start));
    start = end + 1;
    if (item.empty()) continue;
    const bool removes = item.front() == '-';
    // A lone "-" yields an item with an empty name, which is later refused as unknown.
    if (removes) item = trimSpace(item.substr(1));
    out.push_back({removes, std::string(item)});
  }
  return out;
}

std::set<std::string> allTools(const ToolGroups& groups) {
  std::set<std::string> all;
  for (const auto& [profile, names] : groups.profiles) all.insert(names.begin(), names.end());
  return all;
}

bool known(const std::string& name, const std::set<std::string>& all) {
  const std::string n = canonical(name);
  return std::find(std::begin(kProfiles), std::end(kProfiles), n) != std::end(kProfiles) || all.contains(n);
}

// The closest profile or tool name within two edits; "" when none is.
std::string suggestion(const std::string& name, const std::set<std::string>& all) {
  const std::string n = canonical(name);
  std::string best;
  std::size_t bestDistance = 3;
  auto consider = [&](std::string_view candidate) {
    const std::size_t d = editDistance(n, candidate);
    // Strictly less, so the first of equally close names wins: profiles before tools, each in
    // their sorted order.
    if (d < bestDistance) {
      bestDistance = d;
      best = candidate;
    }
  };
  for (auto p : kProfiles) consider(p);
  for (const auto& t : all) consider(t);
  return best;
}

std::string profileList() {
  std::string out;
  for (auto p : kProfiles) out += (out.empty() ? "" : ", ") + std::string(p);
  return out;
}

}  // namespace

std::optional<UnknownTool> findUnknownTool(std::string_view list, const ToolGroups& groups) {
  const auto all = allTools(groups);
  // Reports the first unknown name in list order. A list of known names that leaves nothing
  // enabled yields nullopt.
  for (const auto& item : items(list))
    if (!known(item.name, all)) return UnknownTool{item.name, suggestion(item.name, all)};
  return std::nullopt;
}

std::string toolsFix(std::string_view list, const ToolGroups& groups) {
  if (auto unknown = findUnknownTool(list, groups)) {
    std::string fix = "FODRIK_TOOLS names \"" + unknown->name + "\", which is no profile or tool";
    if (!unknown->suggestion.empty()) fix += ": did you mean " + unknown->suggestion + "?";
    return fix + " (profiles: " + profileList() + "; fodrik-mcp --help lists the tools)";
  }
  // Every name was known, so the list was refused for leaving nothing enabled, as "log,-log" does.
  return "name at least one profile or tool in FODRIK_TOOLS, or unset it for every tool";
}

Result<std::set<std::string>> selectTools(std::string_view list, const ToolGroups& groups, Configured configured) {
  auto add = [](std::set<std::string>& to, const std::vector<std::string>& names) {
    to.insert(names.begin(), names.end());
  };
  auto group = [&](std::string_view name) -> const std::vector<std::string>& {
    // Static, so the reference returned for a missing profile stays valid after the lambda ends.
    static const std::vector<std::string> kNone;
    auto it = groups.profiles.find(name);
    return it == groups.profiles.end() ? kNone : it->second;
  };
  const std::set<std::string> all = allTools(groups);
  // What an unset list offers: every tool except those of the opt-in profile.
  std::set<std::string> standard = all;
  for (const auto& t : group(kOptIn)) standard.erase(t);

  // Every name a profile stands for; nullopt when it is no profile.
  auto profile = [&](std::string_view name) -> std::optional<std::set<std::string>> {
    std::set<std::string> out;
    if (name == "all") return all;
    if (name == "read-only") {
      // Starts from the standard set, so the insights tools stay out of "read-only" unless the
      // list names them as well.
      out = standard;
      for (const auto& t : group("edit")) out.erase(t);
      return out;
    }
    if (name == "auto") {
      // Goes by source, not profile, so edit and insights tools come along through "log" and
      // "any". With only the Health export configured, the scale tools alone are left out.
      for (const auto& [tool, source] : groups.sources)
        if (source == "log" || source == "any" || (source == "health" && configured.health) ||
            (source == "scale" && configured.scale))
          out.insert(tool);
      return out;
    }
    if (groups.profiles.contains(name)) {
      add(out, group(name));
      return out;
    }
    return std::nullopt;
  };

  const auto given = items(list);
  // An empty list, or one that only removes, starts from the standard set: "-edit" means all of it
  // but the edit tools. One added name makes the list start from nothing, so "health" enables that
  // profile alone.
  const bool adds = std::any_of(given.begin(), given.end(), [](const Item& i) { return !i.removes; });
  std::set<std::string> enabled = adds ? std::set<std::string>{} : standard;
  // Items apply from left to right, so order matters: "auto,-edit" drops the edit tools, while
  // "-edit,auto" removes from an empty set and then adds them.
  for (const auto& item : given) {
    const std::string name = canonical(item.name);
    std::set<std::string> names;
    // Profiles are looked up first, so a tool with the same name as a profile could not be picked
    // on its own.
    if (auto p = profile(name)) {
      names = std::move(*p);
    } else if (all.contains(name)) {
      names.insert(name);
    } else {
      std::string m = "FODRIK_TOOLS: unknown tool or profile \"" + item.name + "\"";
      if (auto near = suggestion(item.name, all); !near.empty()) m += "; did you mean " + near + "?";
      return fail(m + " (profiles: " + profileList() + "; or a tool's name, as fodrik-mcp --help lists them)");
    }
    for (const auto& t : names) {
      if (item.removes)
        enabled.erase(t);
      else
        enabled.insert(t);
    }
  }
  if (enabled.empty()) return fail("FODRIK_TOOLS enables no tool: \"" + std::string(list) + "\"");
  return enabled;
}

std::function<bool(const std::string&)> needsLogin(const ToolGroups& groups) {
  std::set<std::string> names;
  for (const auto& [tool, source] : groups.sources)
    if (source == "log") names.insert(tool);
  // The names move into the returned function, which therefore stays usable after groups is gone.
  return [names = std::move(names)](const std::string& tool) { return names.contains(tool); };
}

std::string describeProfiles(const ToolGroups& groups) {
  std::string out;
  for (const auto& [profile, names] : groups.profiles) {
    out += "  " + profile + " (" + std::to_string(names.size()) + "):";
    // Starting beyond the limit of 78 makes the first name open an indented line. The indent
    // counts as 3, so a 9-letter name moves column from 3 to 13.
    std::size_t column = 80;
    for (const auto& n : names) {
      if (column + n.size() + 2 > 78) {
        out += "\n   ";
        column = 3;
      }
      out += " " + n;
      column += n.size() + 1;
    }
    out += "\n";
  }
  return out;
}

}  // namespace fodrik::app
