#pragma once
// The InfluxDB line protocol form of recorded rows, one line per row:
//
//   ms42k,device=simulated,si_unit=V,dc_ac=DC si_value=0.001234,value="1.234",seq=1i 1765375548123000000
//
// measurement ms42k; tags device, si_unit and dc_ac (a tag with an empty value is left out, as
// the protocol wants); fields si_value (float, left out for a reading without a number),
// value (the row's value text) and seq (the row's place in the run); the time in nanoseconds
// since 1970 (UTC). Lines end with LF only.
#include <cstdint>
#include <string>

#include "records/csvwriter.h"

std::string InfluxLine(const CsvRow& row, uint64_t seq, const std::string& device);

// A tag key or value escaped (comma, equals sign, blank) and a string field's value quoted.
std::string InfluxTag(const std::string& text);
std::string InfluxString(const std::string& text);
