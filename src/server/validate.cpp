/*
 * Walks a schema and a value side by side and returns the first mismatch as an error. validate
 * starts an empty Path at the root; check tests the type, then recurses into properties or items,
 * with a Scoped entry on the shared Path for each step down. The path becomes text in at, when a
 * check has failed, so a value that passes costs no message building.
 */
#include "server/validate.h"

#include <cmath>

#include "record/canonical.h"

namespace fodrik::server {

using namespace record;

namespace {

// Goes by the number's value, not how it is stored: 7.0 counts as an integer, 7.5 does not. The
// finite test is needed because trunc leaves infinity unchanged, so infinity would pass the
// comparison.
bool isInteger(const Json& v) {
  if (v.is_number_integer() || v.is_number_unsigned()) return true;
  if (!v.is_number_float()) return false;
  const double d = v.get<double>();
  return std::isfinite(d) && std::trunc(d) == d;
}

// A type name outside this list matches no value, so such a schema refuses everything.
bool hasType(const Json& v, std::string_view type) {
  if (type == "object") return v.is_object();
  if (type == "array") return v.is_array();
  if (type == "string") return v.is_string();
  if (type == "boolean") return v.is_boolean();
  if (type == "number") return v.is_number();
  if (type == "integer") return isInteger(v);
  if (type == "null") return v.is_null();
  return false;
}

std::string listText(const std::vector<std::string>& keys) {
  Json arr = Json::array();
  for (const auto& k : keys) arr.push_back(k);
  return canonical(arr);
}

// The location being checked, joined into text only when a check fails.
struct Path {
  struct Part {
    std::string_view property;  // empty for an array element
    std::size_t index = 0;
  };
  std::vector<Part> parts;
  std::string text() const {
    if (parts.empty()) return "root";
    std::string out;
    for (const auto& p : parts) {
      if (p.property.empty()) out.append("/items/").append(std::to_string(p.index));
      else out.append("/properties/").append(p.property);
    }
    return out;
  }
};

// Keeps the path in step with the recursion, also on an early return. The error text is already
// built by then, so the pop does not shorten it.
struct Scoped {
  Path& path;
  Scoped(Path& p, Path::Part part) : path(p) { path.parts.push_back(part); }
  ~Scoped() { path.parts.pop_back(); }
};

Error at(const Path& path, std::string what) { return Error{"validating " + path.text() + ": " + what}; }

Result<void> check(const Json& schema, const Json& v, Path& path) {
  if (auto t = schema.find("type"); t != schema.end()) {
    const auto& type = t->get_ref<const std::string&>();
    if (!hasType(v, type)) {
      std::string shown = canonical(v);
      // 77 bytes and the three dots make 80, so a huge argument cannot flood the message.
      if (shown.size() > 80) shown = shown.substr(0, 77) + "...";
      return std::unexpected(at(path, "type: " + shown + " has type " + quote(detail::typeName(v)) +
                                          ", want " + quote(type)));
    }
  }
  if (v.is_object()) {
    const auto props = schema.find("properties");
    std::vector<std::string> extra;
    for (const auto& [k, val] : v.items()) {
      // The lookup result belongs to props when there is one, so the next test checks props first
      // and never compares iterators of different objects.
      const auto prop = props != schema.end() ? props->find(k) : schema.end();
      if (props != schema.end() && prop != props->end()) {
        Scoped scope(path, {k, 0});
        if (auto r = check(*prop, val, path); !r) return r;
      } else {
        extra.push_back(k);
      }
    }
    // Runs after the properties present were checked, so a wrong type inside one is reported
    // before a missing neighbour.
    if (auto req = schema.find("required"); req != schema.end()) {
      std::vector<std::string> missing;
      for (const auto& k : *req)
        if (!v.contains(k.get_ref<const std::string&>())) missing.push_back(k.get<std::string>());
      if (!missing.empty()) return std::unexpected(at(path, "required: missing properties: " + listText(missing)));
    }
    // Extra keys are refused just when the schema says false; without the keyword they pass
    // unchecked.
    if (auto ap = schema.find("additionalProperties"); ap != schema.end() && *ap == false && !extra.empty())
      return std::unexpected(at(path, "unexpected additional properties " + listText(extra)));
  } else if (v.is_array()) {
    if (auto items = schema.find("items"); items != schema.end()) {
      for (std::size_t i = 0; i < v.size(); ++i) {
        Scoped scope(path, {{}, i});
        if (auto r = check(*items, v[i], path); !r) return r;
      }
    }
  }
  return {};
}

}  // namespace

Result<void> validate(const Json& schema, const Json& value) {
  Path path;
  return check(schema, value, path);
}

}  // namespace fodrik::server
