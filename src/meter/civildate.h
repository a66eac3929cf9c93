#pragma once
// Proleptic Gregorian calendar arithmetic on day numbers counted from 1970-01-01 (day 0).
// Plain C++ with no Qt, so that every layer may use it (chart_core among them). The record
// table's date-time numbers count from 1899-12-30, which is kEpoch1899 days before.
#include <cstdint>

namespace civil {

// 1899-12-30 is 25569 days before 1970-01-01.
inline constexpr int64_t kEpoch1899 = 25569;

// Days from 1970-01-01 to the civil date y-m-d (m 1..12, d 1..31).
constexpr int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

// The civil date of day z counted from 1970-01-01.
constexpr void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = int64_t(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

static_assert(DaysFromCivil(1970, 1, 1) == 0 && DaysFromCivil(1899, 12, 30) == -kEpoch1899);

}  // namespace civil
