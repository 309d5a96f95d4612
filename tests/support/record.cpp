/*
 * Splits recorded text into lines and gives tests simple ways to query them. Parse turns each
 * non-empty line into an Event, which WithTag and First then select by tag, while LogTexts,
 * Starting and CostFrameMs work on plain lines. The selectors return copies in input order, so
 * results do not depend on the source list staying alive.
 */
#include "record.h"

#include <cstdlib>
#include <sstream>

namespace rec {

std::string Event::Get(const std::string& key) const
{
    auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
}

unsigned long long Event::Num(const std::string& key) const
{
    std::string v = Get(key);
    if (v.empty()) return 0;
    // Eight digits are read as hex even when all are decimal: "00000010" is 16, while "10" is 10.
    bool hex = v.size() == 8 && v.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos;
    return strtoull(v.c_str(), nullptr, hex ? 16 : 10);
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
    }
    return out;
}

std::vector<std::string> CsvFields(const std::string& line)
{
    // Starting with one field makes "a,,b" three fields, "a," two and an empty line one. Quotes
    // have no special meaning.
    std::vector<std::string> out(1);
    for (char c : line) {
        if (c == ',') out.emplace_back();
        else out.back() += c;
    }
    return out;
}

std::map<int, double> CostFrameMs(const std::vector<std::string>& lines)
{
    std::map<int, double> out;
    for (size_t i = 1; i < lines.size(); ++i) {
        const auto f = CsvFields(lines[i]);
        // A later row for the same frame replaces the earlier one.
        if (f.size() > 2) out[atoi(f[0].c_str())] = atof(f[2].c_str());
    }
    return out;
}

std::vector<Event> Parse(const std::string& text)
{
    std::vector<Event> out;
    for (const auto& line : Lines(text)) {
        if (line.empty()) continue;
        Event e;
        e.line = line;
        std::istringstream words(line);
        words >> e.tag;
        std::string w;
        while (words >> w) {
            auto eq = w.find('=');
            // Only the first '=' splits, so "k=a=b" stores "a=b" under k. A word without one
            // survives only in `line`, and a repeated key keeps its last value.
            if (eq != std::string::npos) e.fields[w.substr(0, eq)] = w.substr(eq + 1);
        }
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<std::string> LogTexts(const std::string& log)
{
    std::vector<std::string> out;
    for (const auto& l : Lines(log)) {
        bool stamped = l.size() >= 15 && l[0] == '[' && l[3] == ':' && l[6] == ':' && l[9] == '.' && l[13] == ']' &&
                       l[14] == ' ';
        // Only digits are checked, not ranges: "[99:99:99.999] " still counts as a stamp.
        for (size_t i : {1, 2, 4, 5, 7, 8, 10, 11, 12})
            stamped = stamped && i < l.size() && l[i] >= '0' && l[i] <= '9';
        out.push_back(stamped ? l.substr(15) : l);
    }
    return out;
}

std::vector<Event> WithTag(const std::vector<Event>& events, const std::string& tag)
{
    std::vector<Event> out;
    for (const auto& e : events)
        if (e.tag == tag) out.push_back(e);
    return out;
}

std::optional<Event> First(const std::vector<Event>& events, const std::string& tag)
{
    for (const auto& e : events)
        if (e.tag == tag) return e;
    return std::nullopt;
}

std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const auto& l : lines)
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
}

}  // namespace rec
