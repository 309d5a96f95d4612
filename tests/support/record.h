#pragma once
// Reads the stand-ins' records: one event a line, a tag and then key=value fields.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace rec {

struct Event {
    std::string tag;
    std::map<std::string, std::string> fields;
    std::string line;
    bool Has(const std::string& key) const { return fields.count(key) != 0; }
    std::string Get(const std::string& key) const;
    // The field as a number (hex when the text is 8 hex digits, else decimal); 0 when absent.
    unsigned long long Num(const std::string& key) const;
};

std::vector<Event> Parse(const std::string& text);
// The lines of veltra.log without their "[hh:mm:ss.mmm] " stamps; a line whose stamp is not
// exactly that stays whole, so a comparison shows it.
std::vector<std::string> LogTexts(const std::string& log);
std::vector<std::string> Lines(const std::string& text);
// The lines that begin with `prefix`, in their order.
std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& prefix);
// The comma-separated fields of a CSV line, empty ones included.
std::vector<std::string> CsvFields(const std::string& line);
// veltra_costframes.csv's lines (its header first): each row's frame number and its "ms" (the
// third field), the DLL's own length of the frame before that row's tick. A row of fewer fields
// is left out.
std::map<int, double> CostFrameMs(const std::vector<std::string>& lines);
std::vector<Event> WithTag(const std::vector<Event>& events, const std::string& tag);
std::optional<Event> First(const std::vector<Event>& events, const std::string& tag);

}  // namespace rec
