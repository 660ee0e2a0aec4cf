#pragma once
// Checks a JSON value against a schema derived from a record: objects with
// properties/required/additionalProperties, arrays with items, and the scalar
// types. That is every form the derived schemas take.
#include "common/error.h"
#include "record/json_record.h"

namespace fodrik::server {

using record::Json;

// The error reads like `validating /properties/days: type: 7.5 has type
// "number", want "integer"` or `validating root: required: missing
// properties: ["query"]`.
Result<void> validate(const Json& schema, const Json& value);

}  // namespace fodrik::server
