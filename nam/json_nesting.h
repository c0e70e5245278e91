#pragma once

// A limit on how deeply a model file's JSON may nest. The JSON library copies,
// compares and prints values recursively, so a file of a megabyte that opens
// a hundred thousand brackets would overflow the stack of whatever thread
// handles it; such text is refused before it is parsed.

#include <cstddef>

#include <nlohmann/json.hpp>

namespace nam
{
// Objects and arrays inside each other, the outermost value counting as 1.
// Real model files stay below 30 even with nested containers and condition
// models (kMaxModelNesting levels of four each plus a WaveNet's layers), and
// 128 levels of recursion take a few tens of kilobytes of stack, safe on any
// host thread.
constexpr int kMaxJsonNesting = 128;

// Scans the first JSON value of the text (strings and escapes skipped) and
// throws std::runtime_error "Model file nests JSON deeper than 128 levels"
// when its brackets go deeper. Text after that value is not looked at, as the
// loader ignores it. Malformed text is left for the parser to report.
void check_json_nesting (const char* begin, const char* end);

// The same for a value that is already parsed, walked without recursion.
void check_json_nesting (const nlohmann::json& value);

// Checks, then parses the first JSON value of the text; text after it is
// ignored. The JSON library's parse errors propagate.
nlohmann::json parse_model_json (const char* begin, const char* end);
} // namespace nam
