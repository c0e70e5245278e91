/*
 * Builds the `talwick params` listing from a freshly constructed processor. parameterTable turns
 * each ranged parameter into a JSON object, and runParamsCommand either dumps that array or hands
 * it to printTable, which lays out fixed-width columns and wraps choice items beneath their row.
 * Min, max and default go through printedValue, so they read the way --set would take them back;
 * the step is derived from the range's interval.
 */
#include "tools/talwick/ParamsCommand.h"
#include "tools/talwick/PluginSetup.h"

#include "plugin/Parameters.h"
#include "plugin/PluginProcessor.h"

#include <cmath>
#include <iomanip>
#include <sstream>

namespace talwick::cli
{
namespace
{
std::string typeOf (const juce::RangedAudioParameter& p)
{
    if (dynamic_cast<const juce::AudioParameterChoice*> (&p) != nullptr)
        return "choice";
    if (dynamic_cast<const juce::AudioParameterBool*> (&p) != nullptr)
        return "switch";
    // Any other ranged parameter, an integer one included, is listed as float.
    return "float";
}

// The label the host shows beside the value. Decay has none because its
// text carries the unit itself ("2.5 s", or "MAX" at the top).
std::string unitOf (const juce::RangedAudioParameter& p)
{
    if (p.getParameterID() == params::id::decay)
        return "s";
    return p.getLabel().toStdString();
}

// Our steps are 1/10^k (1 for switches and choices); 0 is continuous.
double stepOf (const juce::RangedAudioParameter& p)
{
    const double interval = p.getNormalisableRange().interval;
    // Rounding the reciprocal removes the float error in the interval: 0.01f is a little under
    // 0.01, its reciprocal is about 100.000002, rounded to 100, giving exactly 0.01 as a double.
    return interval > 0.0 ? 1.0 / std::round (1.0 / interval) : 0.0;
}

// Item names after their indices, wrapped under the table's Name column.
void printItems (std::ostream& out, const nlohmann::json& items)
{
    // Fourteen spaces is the ID column's width, so items start under Name.
    const std::string indent (14, ' ');
    std::string line = indent;
    for (size_t i = 0; i < items.size(); ++i)
    {
        const auto entry = std::to_string (i) + " " + items[i].get<std::string>() + (i + 1 < items.size() ? "," : "");
        // A new line starts when the entry plus its separating space would pass column 79, but
        // never on a line that holds no entry yet, so one overlong entry stays on its own line
        // instead of looping.
        if (line.size() > indent.size() && line.size() + 1 + entry.size() > 79)
        {
            out << line << "\n";
            line = indent;
        }
        // The separating space goes only before the second and later entries on a line.
        line += (line.size() > indent.size() ? " " : "") + entry;
    }
    out << line << "\n";
}

void printTable (std::ostream& out, const nlohmann::json& table)
{
    std::ostringstream row;
    // Left-aligned and padded to the width; a longer text is not cut and pushes the later columns
    // right.
    auto column = [&row] (const std::string& text, int width) { row << std::left << std::setw (width) << text; };
    // Rows without a unit end where their text ends.
    auto endRow = [&row, &out] (const std::string& last) {
        auto text = row.str() + last;
        // Trims the padding, so a row with an empty unit ends after its Default text.
        text.erase (text.find_last_not_of (' ') + 1);
        out << text << "\n";
        // Empties the row stream for the next row.
        row.str ({});
    };
    column ("ID", 14);
    column ("Name", 16);
    column ("Type", 8);
    column ("Range", 16);
    column ("Step", 7);
    column ("Default", 12);
    endRow ("Unit");
    for (const auto& p : table)
    {
        const auto type = p["type"].get<std::string>();
        const auto def = p["default"].get<double>();
        std::string defaultText = numberText (def);
        std::string range = numberText (p["min"].get<double>()) + " to " + numberText (p["max"].get<double>());
        // A step of 0 (a continuous range) reads "any".
        std::string step = p["step"].get<double>() > 0.0 ? numberText (p["step"].get<double>()) : "any";
        if (type == "switch")
        {
            range = "0 or 1";
            step = "";
            // Anything above 0.5 reads as on.
            defaultText += def > 0.5 ? " (on)" : " (off)";
        }
        else if (type == "choice")
        {
            // A choice's default is its index, used here to name the item.
            defaultText += " (" + p["items"][(size_t) def].get<std::string>() + ")";
        }
        column (p["id"].get<std::string>(), 14);
        column (p["name"].get<std::string>(), 16);
        column (type, 8);
        column (range, 16);
        column (step, 7);
        column (defaultText, 12);
        endRow (p["unit"].get<std::string>());
        if (type == "choice")
            printItems (out, p["items"]);
    }
    out << "\nThe IDs are the keys talwick info prints under \"params\". Set a parameter\n"
           "with --set ID=VALUE: a number within the range, 0 or 1 for a switch, and\n"
           "for a choice an item's name (any letter case) or its index.\n";
}
} // namespace

nlohmann::json parameterTable (TalwickProcessor& proc)
{
    auto table = nlohmann::json::array();
    // getParameters gives host order; parameters that are not ranged are skipped and leave no
    // entry.
    for (auto* raw : proc.getParameters())
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (raw);
        if (p == nullptr)
            continue;
        const auto& range = p->getNormalisableRange();
        nlohmann::json entry = {
            { "index", p->getParameterIndex() },
            { "id", p->getParameterID().toStdString() },
            { "name", p->getName (256).toStdString() },
            { "type", typeOf (*p) },
            { "min", printedValue (*p, range.start) },
            { "max", printedValue (*p, range.end) },
            { "step", stepOf (*p) },
            { "default", printedValue (*p, p->convertFrom0to1 (p->getDefaultValue())) },
            { "unit", unitOf (*p) },
        };
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p))
        {
            auto items = nlohmann::json::array();
            for (const auto& item : choice->choices)
                items.push_back (item.toStdString());
            entry["items"] = items;
        }
        table.push_back (entry);
    }
    return table;
}

void printParamsUsage (std::ostream& out)
{
    out << "Usage: talwick params [--json]\n"
           "List every parameter of the plug-in in host order: its ID, name, type,\n"
           "range, step, default and unit, and for a choice its items with their\n"
           "indices. The IDs are the keys talwick info prints under \"params\" and\n"
           "what --set ID=VALUE takes (a choice by item name in any letter case, or\n"
           "by index: --set heatMode=Tape and --set heatMode=2 are the same).\n"
           "  --json   the same as a JSON array, one object per parameter (index, id,\n"
           "           name, type, min, max, step, default, unit; items for choices)\n";
}

int runParamsCommand (const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    return runReportingFailures (err, [&] {
        bool json = false;
        for (const auto& a : args)
        {
            // The arguments are checked in order, so "--help --bogus" prints the usage while
            // "--bogus --help" is an error.
            if (a == "--help" || a == "-h")
            {
                printParamsUsage (out);
                return 0;
            }
            if (a != "--json")
                throw UsageError ("params takes only --json (got \"" + a + "\")");
            json = true;
        }
        // A fresh processor, so every listed default and value is the plug-in's own, with no
        // options applied.
        TalwickProcessor proc;
        const auto table = parameterTable (proc);
        if (json)
            out << table.dump (2) << "\n";
        else
            printTable (out, table);
        return 0;
    });
}
} // namespace talwick::cli
