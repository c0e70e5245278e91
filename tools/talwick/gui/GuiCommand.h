#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace talwick::cli
{
// "talwick gui ...": opens the real editor without a screen, runs the
// actions in command-line order, prints the editor's state as JSON and
// optionally writes a PNG. Returns the process exit code.
int runGuiCommand (const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

void printGuiUsage (std::ostream& out);
} // namespace talwick::cli
