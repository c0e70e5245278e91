#pragma once

#include <nlohmann/json.hpp>

#include <ostream>
#include <string>
#include <vector>

namespace talwick
{
class TalwickProcessor;
}

namespace talwick::cli
{
// "talwick params [--json]": every parameter in host order with its ID,
// name, range, step, default, unit and, for choices, the items.
int runParamsCommand (const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

void printParamsUsage (std::ostream& out);

// One entry per parameter, as `talwick params --json` prints them.
nlohmann::json parameterTable (TalwickProcessor& proc);
} // namespace talwick::cli
