#pragma once
// The service's web RPC endpoint, spoken as its own web client does: plain
// text requests posted to /web/service, answered by texts that begin with
// "//OK" on success. The transport never retries and never re-authenticates.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/days.h"
#include "common/error.h"
#include "common/http.h"
#include "common/time.h"
#include "common/token.h"
#include "gwtrpc/food.h"

namespace fodrik::gwtrpc {

// 16 bytes in two's complement, as identifiers travel in requests.
using SignedBytes = std::array<int, 16>;

// The service's strong name of the web client's compiled permutation.
inline constexpr std::string_view kPermutation = "0AB9850A01E71387F93070D3F406F4C7";

inline constexpr std::string_view kDefaultWebUrl = "https://www.fodrik.com";

struct ClientOptions {
  // The web host: scheme and host (and port) only.
  std::string webUrl = std::string(kDefaultWebUrl);
  std::chrono::milliseconds timeout{30000};
  Clock clock = nullptr;                              // the system clock when empty
  std::function<SignedBytes()> newEntryId = nullptr;  // generateEntryUUID when empty
};

// 128 random bits from the operating system.
SignedBytes generateEntryUUID();

class Client {
 public:
  using Options = ClientOptions;

  // Fails only on a web host that is not https (plain http is allowed to a
  // loopback host).
  static Result<std::shared_ptr<Client>> New(std::shared_ptr<const SharedToken> token, Options options = {});

  // Posts a finished request text; the whole reply body when it begins with
  // "//OK", whatever the status.
  Result<std::string> Call(std::string_view request) const;

  // Saves an entry under a newly drawn entry identifier.
  Result<void> UpdateFoodEntry(const EntryRequest& entry) const;
  // Deletes the entry `entryId` (32 hex digits) described by `entry`.
  Result<void> DeleteFoodEntry(const EntryRequest& entry, std::string_view entryId) const;
  // Asks the catalogue for at most `limit` foods.
  Result<std::vector<FoodSearchResult>> SearchFoods(std::string_view query, std::int64_t limit, std::int64_t userId,
                                                    std::string_view userName, int timezoneHours) const;

  std::string buildUpdateFoodPayload(const EntryRequest& entry) const;
  std::string buildDeleteFoodPayload(const EntryRequest& entry, std::string_view entryId) const;
  std::string buildSearchFoodsPayload(std::string_view query, std::int64_t limit, std::int64_t userId,
                                      std::string_view userName, int timezoneHours) const;

  // The HTTP request Call sends for `request`: endpoint, headers in order, body.
  http::Request httpRequest(std::string_view request) const;

 private:
  Client(std::shared_ptr<const SharedToken> token, std::string origin, Options options);
  std::int64_t nowMillis() const;

  std::shared_ptr<const SharedToken> token_;
  std::string origin_{};      // scheme://host[:port]
  std::string moduleBase_{};  // origin + "/web/"
  Options options_;
};

// 32 hex digits (dashes ignored) as signed bytes; 16 zeros when the length is
// wrong, and 0 for a pair that is not hexadecimal.
SignedBytes hexToSignedBytes(std::string_view text);

// Whether hexToSignedBytes reads `text` faithfully: 32 hexadecimal digits
// once dashes are removed.
bool isHexIdentifier(std::string_view text);

std::string bytesToHex(std::span<const int> bytes);

// A millisecond count in the service's base-64 digits; "$" for 0 and "" for a
// negative count.
std::string encodeGWTLong(std::int64_t millis);

}  // namespace fodrik::gwtrpc
