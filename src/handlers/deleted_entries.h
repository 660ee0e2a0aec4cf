#pragma once
// Entries this process has deleted on the service. The local log keeps
// showing them until its next download, so without this a second "delete
// the coffee" would find the same entry again and report a second deletion.
// The memory belongs to one downloaded copy: a new copy reflects the
// deletions itself, and the memory starts afresh with it.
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
  // Compared by owner, so a new copy never passes for the old one even if it
  // lands at the same address.
  std::set<std::string>& forCopy(const Copy& copy) {
    if (copy_.owner_before(copy) || copy.owner_before(copy_)) {
      copy_ = copy;
      ids_.clear();
    }
    return ids_;
  }

  std::mutex mu_;
  std::weak_ptr<const database::Database> copy_;
  std::set<std::string> ids_;
};

}  // namespace fodrik::handlers
