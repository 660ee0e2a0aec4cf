/*
 * Turns one line of JSON text into a Message and writes ids back out as text. While the parser
 * runs, hooks note in that same Message what the parsed value alone would not keep: the raw id and
 * an out-of-range argument number.
 */
#include "server/message.h"

#include "record/canonical.h"
#include "record/parse.h"

namespace fodrik::server {

namespace {

class MessageHooks : public record::ParseHooks {
 public:
  explicit MessageHooks(Message& m) : m_(m) {}

  void OnTopLevelScalar(std::string_view member, std::string_view raw) override {
    if (member == "id") m_.idText.assign(raw);
  }

  // Only a tool call's arguments may hold such a number: the call is then
  // refused as a bad argument.
  bool AllowsOutOfRange(std::span<const record::PathStep> path, std::string_view raw) override {
    if (path.size() < 2 || path[0].element || path[0].member != "params" || path[1].element ||
        path[1].member != "arguments")
      return false;
    // Only the first such number is reported, cut to 40 characters; later ones still return true,
    // so parsing goes on.
    if (!m_.argumentsError) {
      std::string shown(raw.substr(0, 40));
      if (raw.size() > 40) shown += "...";
      m_.argumentsError = Error{"number " + shown + " is out of range"};
    }
    return true;
  }

 private:
  Message& m_;
};

}  // namespace

Result<Message> parseMessage(std::string_view text) {
  Message m;
  MessageHooks hooks(m);
  auto v = record::parse(text, &hooks);
  if (!v) return std::unexpected(v.error());
  m.value = std::move(*v);
  return m;
}

std::string idText(const Json& id) {
  if (id.is_number_unsigned()) return std::to_string(id.get<std::uint64_t>());
  if (id.is_number_integer()) return std::to_string(id.get<std::int64_t>());
  return record::canonical(id);
}

std::string idReply(const Json& id, const Message& msg) {
  // An id written 1.0 goes back as 1.0, while a string id takes its canonical form.
  return id.is_number() && !msg.idText.empty() ? msg.idText : idText(id);
}

}  // namespace fodrik::server
