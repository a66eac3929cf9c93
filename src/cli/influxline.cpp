/*
 * Builds InfluxDB line-protocol text. InfluxTag escapes tag values and InfluxString quotes string
 * fields. InfluxLine joins a row's tags, fields and time into one LF-ended line, taking the SI
 * value and unit from SiOf.
 */
#include "cli/influxline.h"

std::string InfluxTag(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == ',' || c == '=' || c == ' ' || c == '\\') out += '\\';
        // A line break cannot stand in a line; the meter's texts hold none.
        out += c == '\n' || c == '\r' ? ' ' : c;
    }
    return out;
}

std::string InfluxString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c == '\n' || c == '\r' ? ' ' : c;
    }
    out += '"';
    return out;
}

std::string InfluxLine(const CsvRow& row, uint64_t seq, const std::string& device) {
    const SiReading si = SiOf(row.valueText, row.symbolText);
    std::string line = "ms42k";
    const std::pair<const char*, std::string> tags[] = {
        {"device", device}, {"si_unit", si.unit}, {"dc_ac", row.acDcText}};
    for (const auto& [key, value] : tags)
        if (!value.empty()) line += std::string(",") + key + "=" + InfluxTag(value);
    line += ' ';
    // si_value may be absent, but value always follows, so the field list never starts with a
    // comma or ends with one.
    if (!si.value.empty()) line += "si_value=" + si.value + ",";
    line += "value=" + InfluxString(row.valueText);
    line += ",seq=" + std::to_string(seq) + "i";
    // Milliseconds become nanoseconds by appending six zeros, e.g. 1500 ms is written as
    // 1500000000.
    line += ' ' + std::to_string(row.at.toMSecsSinceEpoch()) + "000000\n";
    return line;
}
