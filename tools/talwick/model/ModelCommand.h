#pragma once

// `talwick model ...`: run, inspect and generate neural amp model files.

#include <ostream>
#include <string>
#include <vector>

namespace talwick::cli
{
// args are the words after "model". Returns the process exit status: 0 on
// success, 1 when a file cannot be loaded, read or written, 2 for a usage
// error. Messages go to err; results (info JSON, help) to out.
int runModelCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

void printModelUsage(std::ostream& out);
} // namespace talwick::cli
