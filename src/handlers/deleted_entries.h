#pragma once
// Entries this process has deleted on the service, or is deleting now. The
// local log keeps showing them until its next download, so without this a
// second "delete the coffee" would find the same entry again and report a
// second deletion.
//
// A call that is about to send a delete (or the replacement of an entry)
// first claims the entry: the claim is taken under this memory's lock, so of
// two parallel calls on one entry only one gets it, and the other answers
// that the entry was already deleted. The claim becomes a lasting mark when
// the service confirms (Claim::confirm) and is released when the call ends
// without that, on every path, by the Claim's destructor.
//
// A claim holds for every copy of the log: while a request is out, no copy
// can show whether the service has applied it. A lasting mark holds for the
// copy the call used and, given a Store, which tells when downloads began,
// for every copy whose download began before the service confirmed: such a
// copy may predate the deletion, whether it is older or newer than the
// call's. A copy downloaded after the confirmation reflects it itself.
// Without a Store a mark holds for the call's copy only.
//
// Given a Store, the marks of a copy also outlive the process: a server
// started again on the same copy refuses what this one deleted.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/error.h"

namespace fodrik::database {
class Database;
}

namespace fodrik::handlers {

class DeletedEntries {
 public:
  using Copy = std::shared_ptr<const database::Database>;
  // A point in the sequence of the log's downloads: a deletion confirmed at
  // `s` may still show in a copy whose download began at or before `s`.
  using Stamp = std::uint64_t;

  // Where the marks of a copy outlive the process, and the clock that orders
  // confirmations against downloads. Its calls must not call this memory.
  class Store {
   public:
    virtual ~Store() = default;
    // The stamp now, taken when the service has confirmed.
    virtual Stamp now() = 0;
    // When the download of `copy` began.
    virtual Stamp began(const Copy& copy) = 0;
    // When the oldest copy that may still be met began to download.
    virtual Stamp oldestBegun() = 0;
    // The marks saved for `copy`, read when this memory first meets it.
    virtual std::vector<std::string> saved(const Copy& copy) = 0;
    // Adds a deletion the service confirmed at `confirmed`.
    virtual void save(const std::string& entryId, Stamp confirmed) = 0;
  };
  // None: the marks live in this process only.
  using StorePtr = std::shared_ptr<Store>;

  // An entry reserved by one call. Moving hands the reservation on.
  class Claim {
   public:
    Claim(Claim&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          copy_(std::move(other.copy_)),
          id_(std::move(other.id_)),
          store_(std::move(other.store_)) {}
    Claim& operator=(Claim&& other) noexcept {
      if (this != &other) {
        settle(false);
        owner_ = std::exchange(other.owner_, nullptr);
        copy_ = std::move(other.copy_);
        id_ = std::move(other.id_);
        store_ = std::move(other.store_);
      }
      return *this;
    }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    ~Claim() { settle(false); }

    // The service has deleted the entry: it stays marked for this copy, and
    // for the others as above, and is saved in the store the claim was taken
    // with.
    void confirm() { settle(true); }
    const std::string& entryId() const { return id_; }

   private:
    friend class DeletedEntries;
    Claim(DeletedEntries* owner, Copy copy, std::string id, StorePtr store)
        : owner_(owner), copy_(std::move(copy)), id_(std::move(id)), store_(std::move(store)) {}
    void settle(bool deleted) {
      auto* owner = std::exchange(owner_, nullptr);
      if (!owner) return;
      if (!deleted || !store_) {
        owner->settle(copy_, id_, deleted, std::nullopt);
        return;
      }
      // Taken after the service answered, so a download begun before that
      // counts as begun before the confirmation.
      const Stamp at = store_->now();
      owner->settle(copy_, id_, true, std::pair{at, store_->oldestBegun()});
      // Outside the memory's lock: saving writes a file.
      store_->save(id_, at);
    }

    DeletedEntries* owner_;  // null once settled or moved from
    Copy copy_;
    std::string id_;
    StorePtr store_;
  };

  // Reserves `entryId`, or nothing when it is claimed, or deleted on `copy`.
  std::optional<Claim> claim(const Copy& copy, const std::string& entryId, StorePtr store = nullptr) {
    std::lock_guard lock(mu_);
    if (deletedOn(copy, store.get(), entryId) || !claimed_.insert(entryId).second) return std::nullopt;
    return Claim(this, copy, entryId, std::move(store));
  }

  // Runs `find` with the identifiers taken for `copy` (sorted) and claims
  // the entry it returns (a Result of a record with `entryId`), all under one
  // lock, so that parallel calls never pick the same entry. `find` must
  // leave the taken identifiers out of its choice, and must not call this
  // memory.
  template <class Find>
  auto claimFound(const Copy& copy, Find&& find, StorePtr store = nullptr)
      -> Result<std::pair<typename std::invoke_result_t<Find, std::vector<std::string>>::value_type, Claim>> {
    std::lock_guard lock(mu_);
    auto found = std::forward<Find>(find)(taken(copy, store.get()));
    if (!found) return std::unexpected(std::move(found).error());
    if (deletedOn(copy, store.get(), found->entryId) || !claimed_.insert(found->entryId).second)
      return std::unexpected(Error{"entry " + found->entryId + " is claimed already"});  // `find` did not leave it out
    Claim claim(this, copy, found->entryId, std::move(store));
    return std::pair{std::move(*found), std::move(claim)};
  }

  // Whether `entryId` is claimed, or deleted on `copy`.
  bool contains(const Copy& copy, const std::string& entryId, const StorePtr& store = nullptr) {
    std::lock_guard lock(mu_);
    return claimed_.contains(entryId) || deletedOn(copy, store.get(), entryId);
  }
  // The identifiers claimed, or deleted on `copy`, sorted.
  std::vector<std::string> all(const Copy& copy, const StorePtr& store = nullptr) {
    std::lock_guard lock(mu_);
    return taken(copy, store.get());
  }

 private:
  struct Marks {
    std::set<std::string> deleted;  // confirmed on this copy, or saved for it
    Stamp began = 0;
    bool loaded = false;  // the store's marks and stamp are in
  };

  // `stamps`: when the service confirmed, and the oldestBegun() of then;
  // none without a store.
  void settle(const Copy& copy, const std::string& entryId, bool deleted,
              std::optional<std::pair<Stamp, Stamp>> stamps) {
    std::lock_guard lock(mu_);
    claimed_.erase(entryId);
    if (!deleted) return;
    forCopy(copy, nullptr).deleted.insert(entryId);
    if (!stamps) return;
    const auto [at, oldest] = *stamps;
    Stamp& kept = confirmed_[entryId];
    kept = std::max(kept, at);
    // No copy that began before `oldest` can be met any more.
    std::erase_if(confirmed_, [oldest](const auto& entry) { return entry.second < oldest; });
  }

  // Whether `entryId` is deleted on `copy`.
  bool deletedOn(const Copy& copy, Store* store, const std::string& entryId) {
    const Marks& marks = forCopy(copy, store);
    if (marks.deleted.contains(entryId)) return true;
    const auto it = confirmed_.find(entryId);
    return it != confirmed_.end() && marks.loaded && it->second >= marks.began;
  }

  std::vector<std::string> taken(const Copy& copy, Store* store) {
    const Marks& marks = forCopy(copy, store);
    std::set<std::string> out(claimed_.begin(), claimed_.end());
    out.insert(marks.deleted.begin(), marks.deleted.end());
    if (marks.loaded)
      for (const auto& [id, at] : confirmed_)
        if (at >= marks.began) out.insert(id);
    return {out.begin(), out.end()};
  }

  // The marks of `copy`, with the store's the first time it comes with one.
  // Copies no call holds any more are forgotten.
  Marks& forCopy(const Copy& copy, Store* store) {
    std::erase_if(byCopy_, [](const auto& entry) { return entry.first.expired(); });
    Marks& marks = byCopy_[copy];
    if (store && !marks.loaded) {
      for (auto& id : store->saved(copy)) marks.deleted.insert(std::move(id));
      marks.began = store->began(copy);
      marks.loaded = true;
    }
    return marks;
  }

  std::mutex mu_;
  std::set<std::string> claimed_;  // requests out now, whatever copy their call used
  // Keyed by owner, so a new copy never passes for an old one even if it
  // lands at the same address.
  std::map<std::weak_ptr<const database::Database>, Marks, std::owner_less<>> byCopy_;
  // Deletions confirmed with a store, and when (the latest, if twice).
  std::map<std::string, Stamp> confirmed_;
};

}  // namespace fodrik::handlers
