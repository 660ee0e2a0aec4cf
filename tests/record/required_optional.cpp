// Must not compile: an optional member left empty is not written, so its
// key cannot be required.
#include "record/json_record.h"

struct Reading {
  std::optional<double> weight;
};
constexpr auto describe(std::type_identity<Reading>) {
  using namespace fodrik::record;
  return std::tuple{field("weight", &Reading::weight)};
}

int main() { return fodrik::record::encode(Reading{}).has_value() ? 0 : 1; }
