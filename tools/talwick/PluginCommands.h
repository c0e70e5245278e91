#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace talwick::cli
{
// "talwick info ..." and "talwick render ..."; args are the words after the
// command name. Return the process exit code.
int runInfoCommand (const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int runRenderCommand (const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

int runDemoCommand (const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

void printPluginUsage (std::ostream& out);
} // namespace talwick::cli
