// The record table as the trend reads it: each stored reading's SI value and unit group, the
// quick reading of the stored texts against the decimal shift the logger's CSV writes.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>

#include "chart/trendsource.h"
#include "records/csvwriter.h"
#include "records/datafiles.h"
#include "records/recordtable.h"

namespace {

struct Case {
    const char* value;
    const char* unit;  // segment-font code, as stored
    const char* dcAc;
    bool hasValue;
    const char* siUnit;
};

TEST(TrendSource, TableRowsGiveTheValuesTheCsvGives) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath(QStringLiteral("t.db")).toStdString();
    WriteEmptyRecordTable(path);
    RecordTable table;
    table.Open(path);
    const Case cases[] = {
        {"1.234", "mV", "DC", true, "V"},     {"-0.0456", " V", "DC", true, "V"},  {"12.34", "uA", "AC", true, "A"},
        {"0.L", "mV", "DC", false, "V"},      {"4.700", "k*", "", true, "\u03A9"}, {"1.000", "M*", "", true, "\u03A9"},
        {"99.9", "Duty", "", true, "%"},      {"10.00", "nF", "", true, "F"},      {"0.123", "+A", "DC", true, "A"},
        {"50.00", "Hz", "", true, "Hz"},      {"1.5", "??", "", false, ""},        {"", " V", "DC", false, "V"},
        {"1.0", "xV", "AC", false, "V"},  // a prefix the meter does not have: the unit's lane, no value
    };
    int no = 1;
    for (const Case& c : cases) {
        RecordRow row;
        row.No = no++;
        row.Time = 46000.5;
        row.Value = c.value;
        row.Unit = c.unit;
        row.DcAc = c.dcAc;
        table.Append(row);
    }
    TableTrendRows rows(table);
    ASSERT_EQ(rows.Size(), sizeof cases / sizeof cases[0]);
    for (size_t i = 0; i < rows.Size(); ++i) {
        const Case& c = cases[i];
        const TrendPoint p = rows.At(i);
        EXPECT_EQ(p.hasValue, c.hasValue) << c.value << " " << c.unit;
        EXPECT_EQ(rows.GroupUnit(p.group), c.siUnit) << c.value << " " << c.unit;
        if (p.group >= 0) {
            EXPECT_EQ(rows.GroupDcAc(p.group), c.dcAc) << c.value << " " << c.unit;
        }
        if (c.hasValue) {
            // The very double the CSV's si_value text reads back to.
            const std::string si = SiOf(c.value, c.unit).value;
            EXPECT_EQ(p.v, std::strtod(si.c_str(), nullptr)) << c.value << " " << c.unit;
        }
        EXPECT_EQ(p.t, LocalMsFromDateTime(46000.5));
    }
}

}  // namespace
