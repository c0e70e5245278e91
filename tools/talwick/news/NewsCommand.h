#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace talwick::cli
{
// "talwick news pass|pick|report|check-link|looks-personal|info ...": the
// news service, notice selection and diagnostics report for users,
// operators and tests. args are the words after "news".
int runNewsCommand (const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

void printNewsUsage (std::ostream& out);
} // namespace talwick::cli
