/*
 * Serves the record table to Qt views through a window of at most kWindowRows rows that starts at
 * table row first_, so model row r is table row first_ + r and cells are formatted only when
 * asked. Reset is the one place the window moves, with a full model reset; Refresh, ShowLastRows
 * and MoveWindow go through it, while RowsAppended uses row insertions and resets only when the
 * window must move. The indicator is kept as a table row in current_, so it survives window moves,
 * and CurrentRow turns it into a model row. DecoderUnitTexts builds, once, the sorted list of unit
 * texts the decoder produces.
 */
#include "records/recordtablemodel.h"

#include <algorithm>
#include <set>

#include "meter/decoder.h"
#include "meter/meterframe.h"
#include "meter/segmentsymbols.h"
#include "records/recordtable.h"

// Encodes one frame per combination of 10 mode digits, 16 coupling digits and 8 prefixes (1280
// frames) with a fixed display, decodes each back, and keeps the unit text of every decode for
// which Reached(12) holds; the std::set removes duplicates and sorts them, so the vector holds
// each text once, in ascending order.
const std::vector<std::string>& DecoderUnitTexts() {
    // The static local is built on the first call only and later calls return the same vector; the
    // language makes that first initialisation thread-safe.
    static const std::vector<std::string> texts = [] {
        std::set<std::string> found;
        FrameContent c;
        c.display = "1.234";
        for (char mode : std::string("0123456789"))
            for (char coupling : std::string("0123456789ABCDEF"))
                for (char prefix : std::string(" mkMnuAV")) {  // the meter's range prefixes; "A", "V" alone
                    c.modeDigit = mode;
                    c.couplingDigit = coupling;
                    c.prefix = prefix;
                    const DecodeResult r = DecodeFrame(EncodeFrame(c));
                    if (r.Reached(12)) found.insert(r.SymbolText);
                }
        return std::vector<std::string>(found.begin(), found.end());
    }();
    return texts;
}

RecordTableModel::RecordTableModel(RecordTable* table, QObject* parent) : QAbstractTableModel(parent), table_(table) {
    // A null table counts as 0 rows through TableRows, so the window starts empty.
    rows_ = int(std::min<size_t>(TableRows(), kWindowRows));
}

size_t RecordTableModel::TableRows() const { return table_ ? table_->RowCount() : 0; }

// The model is flat: only the invisible root has rows, so any valid parent gets 0 rows and 0
// columns.
int RecordTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int RecordTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kRecordColumns; }

Qt::Alignment RecordTableModel::ColumnAlignment(int column) {
    switch (column) {
        case ColNo: return Qt::AlignLeft | Qt::AlignVCenter;
        case ColTime:
        case ColDcAc: return Qt::AlignHCenter | Qt::AlignVCenter;
        case ColValue:
        case ColUnit: return Qt::AlignRight | Qt::AlignVCenter;
        default: return Qt::AlignLeft | Qt::AlignVCenter;
    }
}

const char* RecordTableModel::ColumnTitle(int column) {
    // A column outside 0 to kRecordColumns - 1 gets an empty title instead of an index past
    // kFieldNames.
    return column >= 0 && column < kRecordColumns ? RecordTable::kFieldNames[column] : "";
}

QVariant RecordTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || !table_ || index.row() >= rows_) return {};
    const size_t row = first_ + size_t(index.row());
    // The table can hold fewer rows than first_ + rows_ until the next Reset, for example after it
    // shrank; such cells are empty rather than read.
    if (row >= table_->RowCount()) return {};
    const int c = index.column();
    switch (role) {
        case Qt::DisplayRole: {
            const std::string text = table_->CellText(row, c);
            // Only the unit column is converted from its stored code through SegmentText; every
            // other cell is passed through as Latin-1 bytes.
            if (c == ColUnit) return SegmentText(text);
            return QString::fromLatin1(text.data(), qsizetype(text.size()));
        }
        case Qt::TextAlignmentRole: return QVariant::fromValue(ColumnAlignment(c));
        default: return {};
    }
}

QVariant RecordTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal) {
        if (role == Qt::DisplayRole) {
            // A section bound to a schema field takes its title from the table's schema; f below 0
            // (no table, or no field) falls back to the fixed title.
            const int f = table_ ? table_->ColumnField(section) : -1;
            if (f >= 0) return QString::fromLatin1(table_->Schema().fields[size_t(f)].name.c_str());
            return QString::fromLatin1(ColumnTitle(section));
        }
        if (role == Qt::TextAlignmentRole) return QVariant::fromValue(ColumnAlignment(section));
        return {};
    }
    // Row indicator: a marker on the current row only.
    if (role == Qt::DisplayRole) return section == CurrentRow() && section >= 0 ? QString(QChar(0x25B6)) : QString();
    return {};
}

Qt::ItemFlags RecordTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

void RecordTableModel::Reset(size_t first) {
    const size_t total = TableRows();
    // Clamps first so the window never starts later than kWindowRows rows before the end: with
    // 70000 rows the latest start is 70000 - 65536 = 4464, and a table of 65536 rows or fewer
    // always starts at 0.
    first = std::min(first, total > size_t(kWindowRows) ? total - size_t(kWindowRows) : size_t(0));
    // current_ is saved because a view may call SetCurrentRow while the model resets; resetting_
    // turns that call into a no-op, and the saved row is put back below.
    const long long keep = current_;
    resetting_ = true;  // a view that drops its current row while the model resets keeps the indicator
    beginResetModel();
    first_ = first;
    rows_ = int(std::min<size_t>(total - first_, kWindowRows));
    endResetModel();
    resetting_ = false;
    // A current row past the end of a shrunken table moves onto its last row (keep 10, total 5
    // gives 4); an empty table gives -1, no indicator.
    current_ = keep < (long long)(total) ? keep : (long long)(total)-1;
}

void RecordTableModel::Refresh() {
    Reset(0);
    emit TableChanged();
}

void RecordTableModel::ShowLastRows() {
    const size_t total = TableRows();
    // A window that already ends at the table's end is left alone, so no reset is spent on it.
    if (first_ + size_t(rows_) == total) return;
    Reset(total > size_t(kWindowRows) ? total - size_t(kWindowRows) : 0);
}

bool RecordTableModel::MoveWindow(size_t first) {
    const size_t total = TableRows();
    first = std::min(first, total > size_t(kWindowRows) ? total - size_t(kWindowRows) : size_t(0));
    // A clamped start equal to the present one means no reset; the result tells the caller whether
    // the rows changed.
    if (first == first_) return false;
    Reset(first);
    return true;
}

void RecordTableModel::RowsAppended(bool follow) {
    const size_t total = TableRows();
    const size_t end = first_ + size_t(rows_);
    // The table is now shorter than the window's end, so the change cannot be described as
    // inserted rows; the model is rebuilt from row 0 and TableChanged is emitted.
    if (total < end) {
        Refresh();
        return;
    }
    if (total == end) return;
    // Emitted once per call, whatever the number of new rows, and before the model itself changes.
    emit TableRowsAppended();
    if (total - first_ > size_t(kWindowRows)) {
        if (!follow) {
            // The window takes in what still fits and stays where it is.
            if (rows_ >= kWindowRows) return;
            // Without follow, a partly filled window is topped up to exactly kWindowRows rows by
            // inserting model rows rows_ to kWindowRows - 1; the rest come in only through
            // MoveWindow or ShowLastRows.
            beginInsertRows(QModelIndex(), rows_, kWindowRows - 1);
            rows_ = kWindowRows;
            endInsertRows();
            return;
        }
        // The window would outgrow its size (or the user had moved it back): it moves on to
        // the table's end with half of it free for the rows to come, one reset per
        // kWindowRows / 2 appended rows.
        Reset(total - size_t(kWindowRows) / 2);
        return;
    }
    // Below the limit the new rows join as an insertion at the window's end: with first_ 0, rows_
    // 10 and total 13, model rows 10 to 12 are inserted.
    beginInsertRows(QModelIndex(), rows_, int(total - first_) - 1);
    rows_ = int(total - first_);
    endInsertRows();
}

int RecordTableModel::CurrentRow() const {
    // current_ shows as a model row only when it lies in first_ to first_ + rows_ - 1; otherwise
    // the answer is -1.
    if (current_ < (long long)(first_) || current_ >= (long long)(first_) + rows_) return -1;
    return int(current_ - (long long)(first_));
}

void RecordTableModel::SetCurrentRow(int row) {
    if (resetting_) return;
    // row is a model row; it is stored as table row first_ + row, or -1 for any negative row.
    const long long table = row < 0 ? -1 : (long long)(first_) + row;
    if (table == current_) return;
    const int old = CurrentRow();
    current_ = table;
    // Only the old and the new vertical header sections are announced, so the view repaints just
    // those two indicators.
    if (old >= 0 && old < rows_) emit headerDataChanged(Qt::Vertical, old, old);
    if (row >= 0 && row < rows_) emit headerDataChanged(Qt::Vertical, row, row);
}
