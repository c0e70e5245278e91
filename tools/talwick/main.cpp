/*
 * Dispatches the first command-line word to one of the talwick subcommands, and turns help
 * requests and unknown commands into usage text and exit codes. The model command is dispatched
 * before the JUCE initialiser is created; every other command runs inside its scope.
 */
#include "tools/talwick/ParamsCommand.h"
#include "tools/talwick/PluginCommands.h"
#include "tools/talwick/gui/GuiCommand.h"
#include "tools/talwick/model/ModelCommand.h"
#include "tools/talwick/news/NewsCommand.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <iostream>
#include <string>
#include <vector>


namespace
{
void printUsage (std::ostream& out)
{
    out << "talwick: the TALWICK plug-in on the command line\n\n"
           "Usage:\n";
    talwick::cli::printPluginUsage (out);
    talwick::cli::printNewsUsage (out);
    talwick::cli::printGuiUsage (out);
    out << "  talwick model run|info|... (see talwick model --help)\n"
           "      Run or inspect a neural amp model file (*.nam).\n"
           "  talwick --help\n\n"
           "Exit status: 0 on success, non-zero with a message on stderr otherwise.\n";
}
} // namespace

int main (int argc, char** argv)
{
    // Past a file-size limit a write should fail with an error we report
    // (the output is written beside its target, so nothing is lost), not
    // kill the process.
    std::signal (SIGXFSZ, SIG_IGN);
    std::vector<std::string> args (argv + 1, argv + argc);
    // With no arguments the usage goes to stderr with exit 2. An explicit help request prints it
    // on stdout with exit 0.
    if (args.empty())
    {
        printUsage (std::cerr);
        return 2;
    }
    const std::string command = args.front();
    args.erase (args.begin());
    if (command == "--help" || command == "-h" || command == "help")
    {
        printUsage (std::cout);
        return 0;
    }
    // --help anywhere after the command prints the general usage. model and params are the
    // exception: they read it themselves, and the break lets them reach their own runner.
    for (const auto& a : args)
        if (a == "--help" || a == "-h")
        {
            if (command == "model" || command == "params")
                break;
            printUsage (std::cout);
            return 0;
        }

    // model needs no JUCE setup, so it runs before the initialiser.
    if (command == "model")
    {
        return talwick::cli::runModelCommand (args, std::cout, std::cerr);
    }

    // The processor's parameters and value trees expect JUCE to be set up.
    juce::ScopedJuceInitialiser_GUI juce;
    if (command == "info")
        return talwick::cli::runInfoCommand (args, std::cout, std::cerr);
    if (command == "render")
        return talwick::cli::runRenderCommand (args, std::cout, std::cerr);
    if (command == "params")
        return talwick::cli::runParamsCommand (args, std::cout, std::cerr);
    if (command == "demo")
        return talwick::cli::runDemoCommand (args, std::cout, std::cerr);
    if (command == "news")
        return talwick::cli::runNewsCommand (args, std::cout, std::cerr);
    if (command == "gui")
        return talwick::cli::runGuiCommand (args, std::cout, std::cerr);

    // A command that matched none of the above exits 2, the same code as a usage error.
    std::cerr << "talwick: unknown command \"" << command << "\" (try talwick --help)\n";
    return 2;
}
