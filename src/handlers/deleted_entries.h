#pragma once
// Entries this process has deleted on the service. The local log keeps
// showing them until its next download, so without this a second "delete
// the coffee" would find the same entry again and report a second deletion.
// The memory belongs to one downloaded copy: a new copy reflects the
// deletions itself, and its memory starts empty. A call still holding an
// older copy keeps that copy's memory without touching the new one.
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace fodrik::database {
class Database;
}

namespace fodrik::handlers {

class DeletedEntries {
 public:
  using Copy = std::shared_ptr<const database::Database>;

  void add(const Copy& copy, const std::string& entryId) {
    std::lock_guard lock(mu_);
    forCopy(copy).insert(entryId);
  }
  bool contains(const Copy& copy, const std::string& entryId) {
    std::lock_guard lock(mu_);
    return forCopy(copy).contains(entryId);
  }
  std::vector<std::string> all(const Copy& copy) {
    std::lock_guard lock(mu_);
    const auto& ids = forCopy(copy);
    return {ids.begin(), ids.end()};
  }

 private:
  // Copies no call holds any more are forgotten.
  std::set<std::string>& forCopy(const Copy& copy) {
    std::erase_if(byCopy_, [](const auto& entry) { return entry.first.expired(); });
    return byCopy_[copy];
  }

  std::mutex mu_;
  // Keyed by owner, so a new copy never passes for an old one even if it
  // lands at the same address.
  std::map<std::weak_ptr<const database::Database>, std::set<std::string>, std::owner_less<>> byCopy_;
};

}  // namespace fodrik::handlers
