#pragma once
// A value already written as JSON text, for an answer so large that its JSON tree would cost
// several times its text (the tokens of a whole book): write_json puts the text in as it is.
// The text must be JSON that this process wrote itself. Readers of the value see a binary.
//
//   std::vector<uint8_t> text{'[', ']'};
//   responder.resolve(shell::raw_json(std::move(text)));   // the page receives []

#include <cstdint>
#include <vector>

#include "shell/json.h"

namespace shell {

Json raw_json(std::vector<uint8_t> text);

// The text of a value made by raw_json, for a writer that sends it on without a copy; null for
// any other value.
const std::vector<uint8_t>* raw_json_text(const Json& value);

}  // namespace shell
