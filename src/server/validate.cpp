#include "server/validate.h"

#include <cmath>

#include "server/canonical.h"

namespace fodrik::server {

namespace {

bool isInteger(const Json& v) {
  if (v.is_number_integer() || v.is_number_unsigned()) return true;
  if (!v.is_number_float()) return false;
  const double d = v.get<double>();
  return std::isfinite(d) && std::trunc(d) == d;
}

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

Error at(const std::string& path, std::string what) {
  return Error{"validating " + (path.empty() ? std::string("root") : path) + ": " + what};
}

Result<void> check(const Json& schema, const Json& v, const std::string& path) {
  if (auto t = schema.find("type"); t != schema.end()) {
    const auto& type = t->get_ref<const std::string&>();
    if (!hasType(v, type)) {
      std::string shown = canonical(v);
      if (shown.size() > 80) shown = shown.substr(0, 77) + "...";
      return std::unexpected(at(path, "type: " + shown + " has type " + quote(detail::typeName(v)) +
                                          ", want " + quote(type)));
    }
  }
  if (v.is_object()) {
    const auto props = schema.find("properties");
    std::vector<std::string> extra;
    for (const auto& [k, val] : v.items()) {
      if (props != schema.end() && props->contains(k)) {
        if (auto r = check((*props)[k], val, path + "/properties/" + k); !r) return r;
      } else {
        extra.push_back(k);
      }
    }
    if (auto req = schema.find("required"); req != schema.end()) {
      std::vector<std::string> missing;
      for (const auto& k : *req)
        if (!v.contains(k.get_ref<const std::string&>())) missing.push_back(k.get<std::string>());
      if (!missing.empty()) return std::unexpected(at(path, "required: missing properties: " + listText(missing)));
    }
    if (auto ap = schema.find("additionalProperties"); ap != schema.end() && *ap == false && !extra.empty())
      return std::unexpected(at(path, "unexpected additional properties " + listText(extra)));
  } else if (v.is_array()) {
    if (auto items = schema.find("items"); items != schema.end()) {
      for (std::size_t i = 0; i < v.size(); ++i)
        if (auto r = check(*items, v[i], path + "/items/" + std::to_string(i)); !r) return r;
    }
  }
  return {};
}

}  // namespace

Result<void> validate(const Json& schema, const Json& value) { return check(schema, value, ""); }

}  // namespace fodrik::server
