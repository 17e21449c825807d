#pragma once
// A value already written as JSON text, for an answer so large that its JSON tree would cost
// several times its text (the tokens of a whole book): write_json puts the text in as it is.
// The text must be JSON that this process wrote itself. Readers of the value see a binary.
//
//   std::vector<uint8_t> text{'[', ']'};
//   responder.resolve(shell::raw_json(std::move(text)));   // the page receives []
//
// A body whose answer is tens of megabytes of text can instead return a StreamedJson, which
// writes the text in pieces as it is made: a destination that takes pieces (varnook-invoke's
// standard output) never holds the answer whole; any other gets it as one raw_json value.
//
//   return shell::StreamedJson{size_hint, [rows = std::move(rows)](const shell::JsonPieceSink& sink) {
//     sink("[");  ...  sink("]");
//   }};

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "shell/json.h"

namespace shell {

Json raw_json(std::vector<uint8_t> text);

// The text of a value made by raw_json, for a writer that sends it on without a copy; null for
// any other value.
const std::vector<uint8_t>* raw_json_text(const Json& value);

// Takes a piece of an answer's JSON text; the pieces in order form the whole value.
using JsonPieceSink = std::function<void(std::string_view piece)>;

// An answer written as it is made. `write` hands the sink the whole JSON text of one value, in
// order, and runs once; it must own what it reads, as it runs after the body has returned.
struct StreamedJson {
  size_t size_hint = 0;  // bytes to reserve when the text is collected whole
  std::function<void(const JsonPieceSink&)> write;
};

// The whole text of a streamed answer as a raw_json value.
Json collect_json(const StreamedJson& answer);
// What a call answers with once its text went to the invocation's piece sink: the destination
// that took the pieces writes only what follows the value.
Json streamed_json_sent();
bool is_streamed_json_sent(const Json& value);

}  // namespace shell
