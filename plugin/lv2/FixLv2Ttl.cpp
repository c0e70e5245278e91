// Build step run after JUCE's LV2 description generator: corrects what the
// generated dsp.ttl says about the plug-in.
//
// - Scale points. The generator gives each step of a choice or switch its
//   normalised value (Key: 0, 0.0909..., 0.1818...) while the port's
//   lv2:minimum and lv2:maximum are plain (0 ... 11), so hosts put the names
//   on the wrong values. Each step gets its plain value instead:
//   minimum + normalised x (maximum - minimum), which for our choices is the
//   item's index.
// - The maker's e-mail is written as a bare address, which is no IRI; it
//   becomes a mailto: IRI.
//
// Usage: talwick_lv2_ttl_fix <path to dsp.ttl>. Rewrites the file in place;
// running it twice changes nothing more.

#include <cmath>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace
{
std::string formatValue (double v)
{
    const double rounded = std::round (v);
    std::ostringstream out;
    if (std::fabs (v - rounded) < 1e-4)
        out << static_cast<long long> (rounded);
    else
        out << v;
    return out.str();
}

bool readNumber (const std::string& line, const std::regex& pattern, double& value)
{
    std::smatch m;
    if (! std::regex_search (line, m, pattern))
        return false;
    value = std::stod (m[1].str());
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: talwick_lv2_ttl_fix <dsp.ttl>\n";
        return 2;
    }
    std::vector<std::string> lines;
    {
        std::ifstream in (argv[1]);
        if (! in)
        {
            std::cerr << "talwick_lv2_ttl_fix: cannot read " << argv[1] << "\n";
            return 1;
        }
        for (std::string line; std::getline (in, line);)
            lines.push_back (line);
    }

    const std::regex minimum (R"(^\s*lv2:minimum\s+([-+0-9.eE]+))");
    const std::regex maximum (R"(^\s*lv2:maximum\s+([-+0-9.eE]+))");
    const std::regex value (R"(^(\s*rdf:value\s+)([-+0-9.eE]+)(\s*;\s*)$)");
    const std::regex mbox (R"(foaf:mbox\s+<([^:>]+@[^>]+)>)");

    // Each subject's minimum and maximum come before its scale points; a
    // line ending in " ." closes the subject. A subject whose last point
    // already sits at its maximum is plain already (or a 0/1 switch, where
    // both readings agree) and stays as it is.
    double lo = 0.0, hi = 1.0;
    std::vector<std::size_t> points;
    int fixedPoints = 0;
    auto closeSubject = [&] {
        std::smatch m;
        if (! points.empty() && std::regex_match (lines[points.back()], m, value)
            && std::fabs (std::stod (m[2].str()) - hi) > 1e-6)
        {
            for (auto i : points)
            {
                std::regex_match (lines[i], m, value);
                const double normalised = std::stod (m[2].str());
                lines[i] = m[1].str() + formatValue (lo + normalised * (hi - lo)) + m[3].str();
                ++fixedPoints;
            }
        }
        points.clear();
        lo = 0.0;
        hi = 1.0;
    };
    for (std::size_t i = 0; i < lines.size(); ++i)
    {
        auto& line = lines[i];
        readNumber (line, minimum, lo);
        readNumber (line, maximum, hi);
        if (std::regex_match (line, value))
            points.push_back (i);
        line = std::regex_replace (line, mbox, "foaf:mbox <mailto:$1>");
        if (line.size() >= 2 && line.compare (line.size() - 2, 2, " .") == 0)
            closeSubject();
    }

    std::ofstream out (argv[1], std::ios::trunc);
    for (const auto& line : lines)
        out << line << "\n";
    if (! out)
    {
        std::cerr << "talwick_lv2_ttl_fix: cannot write " << argv[1] << "\n";
        return 1;
    }
    std::cout << "talwick_lv2_ttl_fix: " << fixedPoints << " scale points in plain values\n";
    return 0;
}
