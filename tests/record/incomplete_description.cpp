// Must not compile: the description leaves out a member, which would vanish
// from the JSON and the schema without a word.
#include "record/json_record.h"

struct Reading {
  double weight = 0;
  double fat = 0;
};
constexpr auto describe(std::type_identity<Reading>) {
  using namespace fodrik::record;
  return std::tuple{field("weight", &Reading::weight)};
}

int main() { return fodrik::record::encode(Reading{}).has_value() ? 0 : 1; }
