#pragma once
// A JSON-RPC message as read off the wire, with what the generic value
// loses, and the texts that name ids. Internal to the server module, and
// open to its tests and the fuzzer.
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "record/json_record.h"

namespace fodrik::server {

using record::Json;

struct Message {
  Json value;
  // The top-level "id" member exactly as written, when present.
  std::string idText;
  // A number beyond double range below "params"."arguments". The text is read
  // on with null in its place, so that the call can be refused as a bad
  // argument rather than as an unreadable line.
  std::optional<Error> argumentsError;
};
Result<Message> parseMessage(std::string_view text);

// The text that names a request id or progress token: whole numbers exactly
// (the unsigned test comes first, as the library counts those as integers too).
std::string idText(const Json& id);

// A request id as it goes back to the client: a number exactly as it was
// written, so that the client finds its answer whatever it parsed the id as.
std::string idReply(const Json& id, const Message& msg);

}  // namespace fodrik::server
