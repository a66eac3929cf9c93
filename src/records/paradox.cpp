/*
 * Reads Paradox table files into a PxTable, converts single field values to and from their stored
 * bytes, and plans and writes the header of a new table. ReadParadoxFrom pulls bytes through a
 * caller's readAt callback. It checks the first 0x58 header bytes, rereads the whole header, and
 * builds the PxSchema from the field descriptors and names. It then follows the chain of data
 * blocks one block at a time and appends their records to the table's rows. The field getters and
 * setters work on one raw record through a PxField's offset and size, and a field of all zero
 * bytes counts as null. A writer calls PlanLayout first and passes its Layout to WriteHeader,
 * whose bytes HeaderBytes must count exactly.
 */
#include "records/paradox.h"

#include "meter/civildate.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Header integers are little-endian, so the low byte comes first. Numeric field values are read
// high byte first by PxGetInt and PxGetDouble instead.
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Only the low byte is shown, for error texts; for example 300 gives "0x2C".
std::string Hex2(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%02X", v & 0xFFu);
    return b;
}

// Bytes a field of this type takes in a record; 0 when the descriptor is not valid.
uint16_t FieldBytes(PxType t, uint8_t declared) {
    switch (t) {
        case PxType::Alpha:
        case PxType::Bytes: return declared;
        case PxType::Short: return declared == 2 ? 2 : 0;
        case PxType::Date:
        case PxType::Long:
        case PxType::Time:
        case PxType::AutoInc: return declared == 4 ? 4 : 0;
        case PxType::Money:
        case PxType::Number:
        case PxType::Timestamp: return declared == 8 ? 8 : 0;
        case PxType::Logical: return declared == 1 ? 1 : 0;
        // A BCD field always takes 17 bytes in the record, whatever count up to 32 it declares: a
        // sign-and-decimals byte, then 16 bytes of two digits each, which PxGetBcd reads.
        case PxType::Bcd: return declared <= 32 ? 17 : 0;
        case PxType::Memo:
        case PxType::Blob:
        case PxType::FmtMemo:
        case PxType::Ole:
        // Blob-like fields keep their declared size as their record bytes, but fewer than 10 is
        // refused.
        case PxType::Graphic: return declared >= 10 ? declared : 0;
    }
    // Reached for a byte cast to PxType that matches no enumerator, so the caller sees 0 and
    // reports an invalid size.
    return 0;
}

// Gates a raw descriptor byte before ReadParadoxFrom casts it to PxType; FieldBytes then checks
// its size.
bool KnownType(uint8_t code) {
    switch (code) {
        case 0x01:
        case 0x02:
        case 0x03:
        case 0x04:
        case 0x05:
        case 0x06:
        case 0x09:
        case 0x0C:
        case 0x0D:
        case 0x0E:
        case 0x0F:
        case 0x10:
        case 0x14:
        case 0x15:
        case 0x16:
        case 0x17:
        case 0x18: return true;
        default: return false;
    }
}

// Paradox day number (1 = 0001-01-01) as "yyyy-MM-dd".
std::string DateText(int64_t pxDay) {
    int64_t y;
    unsigned m, d;
    civil::CivilFromDays(pxDay - 719163, y, m, d);
    char b[32];
    // %04lld pads short years with zeros, for example year 5 gives "0005-...".
    std::snprintf(b, sizeof b, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
    return b;
}

std::string TimeText(int64_t ms) {
    // Folds any millisecond count into one day, negatives included. For example, -1000 gives -1000
    // + kMsPerDay, which prints as "23:59:59" with the hour, minute and second divisions below.
    ms %= kMsPerDay;
    if (ms < 0) ms += kMsPerDay;
    char b[16];
    std::snprintf(b, sizeof b, "%02d:%02d:%02d", int(ms / 3600000), int(ms / 60000 % 60), int(ms / 1000 % 60));
    return b;
}

std::string DoubleText(double v) {
    char b[64];
    // Without a format, std::to_chars writes the shortest text that reads back as the same double,
    // for example "0.1". 64 bytes are always enough for a double.
    auto r = std::to_chars(b, b + sizeof b, v);
    return std::string(b, r.ptr);
}

}  // namespace

bool PxIsBlob(PxType t) {
    return t == PxType::Memo || t == PxType::Blob || t == PxType::FmtMemo || t == PxType::Ole || t == PxType::Graphic;
}

const char* PxTypeName(PxType t) {
    switch (t) {
        case PxType::Alpha: return "alpha";
        case PxType::Date: return "date";
        case PxType::Short: return "short";
        case PxType::Long: return "long integer";
        case PxType::Money: return "money";
        case PxType::Number: return "number";
        case PxType::Logical: return "logical";
        case PxType::Memo: return "memo";
        case PxType::Blob: return "binary";
        case PxType::FmtMemo: return "formatted memo";
        case PxType::Ole: return "OLE";
        case PxType::Graphic: return "graphic";
        case PxType::Time: return "time";
        case PxType::Timestamp: return "timestamp";
        case PxType::AutoInc: return "autoincrement";
        case PxType::Bcd: return "BCD";
        case PxType::Bytes: return "bytes";
    }
    return "unknown";
}

// Matches names without regard to case, folding only ASCII a to z. Bytes above 0x7F must match
// exactly. Returns the index of the first match, or -1 when there is none.
int PxSchema::Find(const std::string& name) const {
    for (size_t i = 0; i < fields.size(); ++i) {
        const std::string& n = fields[i].name;
        if (n.size() != name.size()) continue;
        bool same = true;
        for (size_t k = 0; k < n.size() && same; ++k) {
            unsigned char a = static_cast<unsigned char>(n[k]), b = static_cast<unsigned char>(name[k]);
            if (a >= 'a' && a <= 'z') a = a - 'a' + 'A';
            if (b >= 'a' && b <= 'z') b = b - 'a' + 'A';
            same = a == b;
        }
        if (same) return int(i);
    }
    return -1;
}

// Appends a field at the end of the record. Its offset is the record size before it, for example
// fields of 4 and 8 bytes get offsets 0 and 4 and a record size of 12.
void PxSchema::Add(const std::string& name, PxType type, uint8_t declared) {
    PxField f;
    f.name = name;
    f.type = type;
    f.declared = declared;
    f.size = FieldBytes(type, declared);
    if (f.size == 0)
        throw ParadoxError("field '" + name + "': invalid size " + std::to_string(declared) + " for type " +
                           PxTypeName(type));
    f.offset = recordSize;
    // The sum is checked in size_t before it is narrowed, so a record cannot wrap past 65535
    // bytes.
    if (size_t(recordSize) + f.size > 0xFFFF) throw ParadoxError("record too long");
    recordSize = uint16_t(recordSize + f.size);
    fields.push_back(std::move(f));
}

PxTable ReadParadox(const uint8_t* data, size_t size) {
    return ReadParadoxFrom(
        [data, size](uint64_t off, uint8_t* buf, size_t n) -> size_t {
            // Past the end the callback returns 0, and near the end a short count, which the
            // reader treats as truncation.
            if (off >= size) return 0;
            const size_t got = std::min<uint64_t>(n, size - off);
            std::memcpy(buf, data + off, got);
            return got;
        },
        size);
}

PxTable ReadParadoxFrom(const PxReadAt& readAt, uint64_t size) {
    // The first 0x58 bytes must exist before any header field can be read; the full header is read
    // only after its size is checked.
    if (size < 0x58)
        throw ParadoxError("not a Paradox table: the file is too short for a table header (" + std::to_string(size) +
                           " bytes)");
    std::vector<uint8_t> head(0x58);
    if (readAt(0, head.data(), head.size()) != head.size())
        throw ParadoxError("the file is truncated inside its header");
    const uint8_t* data = head.data();
    const uint16_t recordSize = U16(data + 0x00);
    const uint16_t headerSize = U16(data + 0x02);
    const uint8_t fileType = data[0x04];
    const uint8_t maxTableSize = data[0x05];
    const uint32_t numRecords = U32(data + 0x06);
    const uint16_t firstBlock = U16(data + 0x0E);
    const uint16_t numFields = U16(data + 0x21);
    const uint8_t sortOrder = data[0x29];
    const uint8_t version = data[0x39];

    // Only file types 0 and 2 pass; WriteHeader writes 2.
    if (fileType != 0 && fileType != 2)
        throw ParadoxError("not a Paradox data table (file type " + Hex2(fileType) + ")");
    if (version < 3 || version > 0x0C)
        throw ParadoxError("not a Paradox table (unknown version byte " + Hex2(version) + ")");
    if (maxTableSize < 1 || maxTableSize > 32)
        throw ParadoxError("not a Paradox table (invalid block size code " + std::to_string(maxTableSize) + ")");
    // The block size code counts kilobytes, for example code 4 gives 4096-byte blocks.
    const size_t blockSize = size_t(maxTableSize) * 0x400;
    if (headerSize < 0x58 || headerSize > size)
        throw ParadoxError("the file is damaged or truncated: header size " + std::to_string(headerSize) +
                           " does not fit the file (" + std::to_string(size) + " bytes)");
    if (numFields < 1 || numFields > 255)
        throw ParadoxError("the file is damaged: " + std::to_string(numFields) + " fields");
    // Each data block starts with 6 bytes of its own, so at least one record must fit after them.
    if (recordSize < 1 || size_t(recordSize) + 6 > blockSize)
        throw ParadoxError("the file is damaged: record size " + std::to_string(recordSize) + " does not fit a block");

    const bool v4 = version >= 5;
    // Version bytes from 5 up use the longer header, with field descriptors at 0x78 rather than
    // 0x58.
    const size_t fieldInfo = v4 ? 0x78 : 0x58;
    if (v4 && headerSize < 0x78) throw ParadoxError("the file is damaged: header too short");
    // The basic checks passed: now the whole header (at most 64 KB).
    head.resize(headerSize);
    // Rereads from offset 0 at the checked header size. headerSize is a u16 and at most the file
    // size, so this stays within 64 KB.
    if (readAt(0, head.data(), head.size()) != head.size())
        throw ParadoxError("the file is truncated inside its header");
    data = head.data();
    const uint32_t encryption = v4 ? U32(data + 0x5C) : U32(data + 0x25);
    // Any nonzero word at the version's offset refuses the table.
    if (encryption != 0) throw ParadoxError("the table is password protected (encrypted tables cannot be read)");

    PxTable t;
    t.fileVersion = version;
    t.sortOrder = sortOrder;
    if (v4) t.codePage = U16(data + 0x6A);
    if (fieldInfo + 2 * size_t(numFields) > headerSize)
        throw ParadoxError("the file is damaged: field descriptors exceed the header");
    std::vector<std::pair<uint8_t, uint8_t>> desc(numFields);
    size_t sum = 0;
    // Each descriptor is two bytes: a type code and a declared size. The bytes all fields take
    // must add up to the header's record size exactly, or the record offsets would not match the
    // blocks.
    for (size_t i = 0; i < numFields; ++i) {
        const uint8_t code = data[fieldInfo + 2 * i];
        const uint8_t declared = data[fieldInfo + 2 * i + 1];
        if (!KnownType(code))
            throw ParadoxError("field " + std::to_string(i + 1) + " has an unknown type " + Hex2(code));
        const uint16_t bytes = FieldBytes(PxType(code), declared);
        if (bytes == 0)
            throw ParadoxError("field " + std::to_string(i + 1) + " has an invalid size " + std::to_string(declared) +
                               " for its type " + PxTypeName(PxType(code)));
        desc[i] = {code, declared};
        sum += bytes;
    }
    if (sum != recordSize)
        throw ParadoxError("the file is damaged: the fields take " + std::to_string(sum) + " bytes, the header says " +
                           std::to_string(recordSize));

    // Table name pointer, field name pointers, table name, then the field names.
    size_t pos = fieldInfo + 2 * size_t(numFields) + 4 + 4 * size_t(numFields);
    // The table name field is 261 bytes for version 0x0C and 79 otherwise. strnlen cuts a name
    // that has no NUL at that length.
    const size_t tableNameLen = version >= 0x0C ? 261 : 79;
    if (pos + tableNameLen > headerSize) throw ParadoxError("the file is damaged: table name exceeds the header");
    {
        const char* tn = reinterpret_cast<const char*>(data + pos);
        t.tableName.assign(tn, strnlen(tn, tableNameLen));
    }
    pos += tableNameLen;
    // Field names are NUL-terminated and packed one after another. memchr is bounded by the
    // header's end, so a missing terminator throws instead of reading on. Add recomputes each
    // field's offset.
    for (size_t i = 0; i < numFields; ++i) {
        const uint8_t* start = data + pos;
        const void* nul = std::memchr(start, 0, headerSize - pos);
        if (!nul) throw ParadoxError("the file is damaged: field names exceed the header");
        const size_t len = static_cast<const uint8_t*>(nul) - start;
        t.schema.Add(std::string(reinterpret_cast<const char*>(start), len), PxType(desc[i].first), desc[i].second);
        pos += len + 1;
    }
    // Field numbers, then the sort order's name (tables of version 4 and later).
    if (v4 && pos + 2 * size_t(numFields) < headerSize) {
        // Skips the 2-byte field numbers. The sort order name is kept only when it is 1 to 31
        // printable, non-space ASCII characters; otherwise sortOrderName stays empty.
        pos += 2 * size_t(numFields);
        const char* so = reinterpret_cast<const char*>(data + pos);
        const size_t len = strnlen(so, std::min<size_t>(headerSize - pos, 32));
        bool printable = len > 0 && len < 32;
        for (size_t k = 0; k < len && printable; ++k) printable = so[k] > 0x20 && so[k] < 0x7F;
        if (printable) t.sortOrderName.assign(so, len);
    }

    // Data blocks, in the order of their chain, read one at a time.
    t.rows.Reset(recordSize);
    // Counts the blocks after the header, a partial last block included. For example, 5000 bytes
    // after the header with 4096-byte blocks gives 2.
    const uint64_t available = (size - headerSize + blockSize - 1) / blockSize;
    // An empty table may have no data blocks at all.
    if (numRecords == 0 && firstBlock == 0) return t;
    if (firstBlock == 0)
        throw ParadoxError("the file is damaged: " + std::to_string(numRecords) + " records but no first data block");
    // Block numbers are 16-bit: at most 65535 blocks can be named.
    std::vector<bool> visited(size_t(std::min<uint64_t>(available, 0xFFFF)) + 1, false);
    // One block buffer is reused, so memory holds only the header, one block and the rows.
    std::vector<uint8_t> blk(blockSize);
    size_t block = firstBlock;
    // Follows the next-block number in each block's first two bytes until it is 0. The range check
    // comes first, so visited, sized available + 1 but at most 65536, is indexed only within
    // bounds; it also stops a chain that loops back.
    while (block != 0) {
        if (block > available)
            throw ParadoxError("the file is truncated: data block " + std::to_string(block) +
                               " lies beyond the end of the file");
        if (visited[block])
            throw ParadoxError("the file is damaged: the chain of data blocks loops at block " + std::to_string(block));
        visited[block] = true;
        const uint64_t off = headerSize + uint64_t(block - 1) * blockSize;
        const size_t got = readAt(off, blk.data(), blockSize);
        if (got < 6) throw ParadoxError("the file is truncated inside data block " + std::to_string(block));
        // Bytes 4 and 5 are read as signed; a negative value means the block adds no records.
        // Otherwise it holds add / recordSize + 1 records, for example 3 when add is 80 and
        // records are 40 bytes.
        const int16_t add = int16_t(U16(blk.data() + 4));
        if (add >= 0) {
            const size_t n = size_t(add) / recordSize + 1;
            if (6 + n * recordSize > blockSize)
                throw ParadoxError("the file is damaged: data block " + std::to_string(block) +
                                   " claims more records than it holds");
            if (6 + n * recordSize > got)
                throw ParadoxError("the file is truncated inside data block " + std::to_string(block));
            // Checked before appending, so a damaged chain cannot grow the rows past the header's
            // count.
            if (t.rows.size() + n > numRecords)
                throw ParadoxError("the file is damaged: the data blocks hold more records than the header counts (" +
                                   std::to_string(numRecords) + ")");
            for (size_t i = 0; i < n; ++i) t.rows.Append(blk.data() + 6 + i * recordSize);
        }
        block = U16(blk.data());
    }
    // Rows from the blocks must equal the header's count exactly; too few means a chain ending
    // early.
    if (t.rows.size() != numRecords)
        throw ParadoxError("the file is damaged or truncated: the header counts " + std::to_string(numRecords) +
                           " records, the data blocks hold " + std::to_string(t.rows.size()));
    return t;
}

// ---- field values ----

bool PxIsNull(const PxField& f, const uint8_t* r) {
    const uint8_t* p = r + f.offset;
    // An empty BCD value keeps its count of decimals in the first byte, without a sign.
    if (f.type == PxType::Bcd) {
        if (p[0] & 0x80) return false;
        for (size_t i = 1; i < f.size; ++i)
            if (p[i]) return false;
        return true;
    }
    // Outside BCD, null means every byte is zero. A stored zero is not null, because the setters
    // flip its sign bit, for example a Short 0 is stored as 0x80 0x00.
    for (size_t i = 0; i < f.size; ++i)
        if (p[i]) return false;
    return true;
}

// Reads the field big-endian and flips the top bit of its width, then sign-extends. For example,
// Short bytes 0x80 0x05 give 5, and 0x7F 0xFF give 0xFFFF, which extends to -1.
bool PxGetInt(const PxField& f, const uint8_t* r, int64_t& value) {
    if (PxIsNull(f, r)) return false;
    const uint8_t* p = r + f.offset;
    uint64_t u = 0;
    for (size_t i = 0; i < f.size; ++i) u = (u << 8) | p[i];
    const unsigned bits = 8u * f.size;
    u ^= uint64_t(1) << (bits - 1);
    // Sign-extend from the field's width.
    if (u & (uint64_t(1) << (bits - 1))) u |= ~uint64_t(0) << (bits - 1);
    value = int64_t(u);
    return true;
}

bool PxGetDouble(const PxField& f, const uint8_t* r, double& value) {
    if (PxIsNull(f, r)) return false;
    const uint8_t* p = r + f.offset;
    uint64_t u = 0;
    for (int i = 0; i < 8; ++i) u = (u << 8) | p[i];
    // Undoes PxSetDouble: a set top bit marks a non-negative value and is cleared, otherwise every
    // bit was inverted. For example, stored 0xBFF0... gives 0x3FF0..., which is 1.0.
    if (u & (uint64_t(1) << 63))
        u &= ~(uint64_t(1) << 63);
    else
        u = ~u;
    std::memcpy(&value, &u, 8);
    return true;
}

std::string PxGetAlpha(const PxField& f, const uint8_t* r) {
    const char* p = reinterpret_cast<const char*>(r + f.offset);
    // The text ends at the first NUL, or at the field's end when it fills the field.
    return std::string(p, strnlen(p, f.size));
}

// Byte 0 holds the sign in bit 7 (set when positive) and the decimals in its low 6 bits, capped at
// 32. Bytes 1 to 16 hold 32 digits, inverted for negatives, and any digit above 9 shows as 9. With
// 2 decimals, digits ending in 12345 give "123.45", and 32 decimals give an integer part of "0".
std::string PxGetBcd(const PxField& f, const uint8_t* r) {
    if (PxIsNull(f, r)) return std::string();
    const uint8_t* p = r + f.offset;
    const bool positive = (p[0] & 0x80) != 0;
    const unsigned decimals = std::min<unsigned>(p[0] & 0x3F, 32);
    std::string digits;
    for (int i = 1; i < 17; ++i) {
        unsigned hi = p[i] >> 4, lo = p[i] & 0x0F;
        if (!positive) {
            hi = 15 - hi;
            lo = 15 - lo;
        }
        digits += char('0' + std::min(hi, 9u));
        digits += char('0' + std::min(lo, 9u));
    }
    std::string intPart = digits.substr(0, 32 - decimals);
    const std::string frac = digits.substr(32 - decimals);
    const size_t nz = intPart.find_first_not_of('0');
    intPart = nz == std::string::npos ? "0" : intPart.substr(nz);
    std::string out = positive ? "" : "-";
    out += intPart;
    if (!frac.empty()) out += "." + frac;
    return out;
}

// All zero bytes read back as null for every type, BCD included, since its first byte is then
// without a sign.
void PxSetNull(const PxField& f, uint8_t* r) { std::memset(r + f.offset, 0, f.size); }

// Flips the top bit of the field's width and writes high byte first; only the low f.size bytes of
// value are stored. For example, Short 5 becomes 0x80 0x05 and -1 becomes 0x7F 0xFF.
void PxSetInt(const PxField& f, uint8_t* r, int64_t value) {
    const unsigned bits = 8u * f.size;
    uint64_t u = uint64_t(value);
    u ^= uint64_t(1) << (bits - 1);
    uint8_t* p = r + f.offset;
    for (int i = int(f.size) - 1; i >= 0; --i) {
        p[i] = uint8_t(u);
        u >>= 8;
    }
}

void PxSetDouble(const PxField& f, uint8_t* r, double value) {
    uint64_t u;
    std::memcpy(&u, &value, 8);
    // Negatives are inverted whole and others get the top bit set, so the stored bytes compare in
    // numeric order. For example, 1.0 is stored as 0xBFF0..., and 0.0 as 0x8000..., which is not
    // null.
    if (u & (uint64_t(1) << 63))
        u = ~u;
    else
        u |= uint64_t(1) << 63;
    uint8_t* p = r + f.offset;
    for (int i = 7; i >= 0; --i) {
        p[i] = uint8_t(u);
        u >>= 8;
    }
}

void PxSetAlpha(const PxField& f, uint8_t* r, const std::string& text) {
    uint8_t* p = r + f.offset;
    std::memset(p, 0, f.size);
    // Longer text is cut to the field's size and shorter text is zero-padded, so empty text leaves
    // the field null.
    std::memcpy(p, text.data(), std::min<size_t>(text.size(), f.size));
}

// A null field gives an empty string; blob-like fields give only a placeholder, never their
// contents.
std::string PxFieldText(const PxField& f, const uint8_t* r) {
    int64_t i = 0;
    double d = 0;
    switch (f.type) {
        case PxType::Alpha: return PxGetAlpha(f, r);
        case PxType::Short:
        case PxType::Long:
        case PxType::AutoInc: return PxGetInt(f, r, i) ? std::to_string(i) : std::string();
        case PxType::Number:
        case PxType::Money: return PxGetDouble(f, r, d) ? DoubleText(d) : std::string();
        case PxType::Date: return PxGetInt(f, r, i) ? DateText(i) : std::string();
        case PxType::Time: return PxGetInt(f, r, i) ? TimeText(i) : std::string();
        case PxType::Timestamp: {
            if (!PxGetDouble(f, r, d)) return std::string();
            // Milliseconds since 0001-01-01 minus one day. A value no calendar holds (NaN,
            // infinite, beyond +-2^62 ms) is shown as such rather than converted.
            if (!std::isfinite(d) || std::fabs(d) > 4.0e18) return "(invalid timestamp)";
            // floor moves a fractional millisecond toward minus infinity, matching the floor
            // division below.
            const int64_t ms = int64_t(std::floor(d));
            // Floor division: a time before year 1 belongs to the day before, not the day after.
            int64_t day = ms / kMsPerDay;
            int64_t rest = ms % kMsPerDay;
            // For example, ms = -1 gives day 0 and rest -1, corrected to day -1 and rest kMsPerDay
            // - 1.
            if (rest < 0) {
                rest += kMsPerDay;
                --day;
            }
            return DateText(day) + " " + TimeText(rest);
        }
        case PxType::Logical: {
            const uint8_t b = r[f.offset];
            if (b == 0) return std::string();
            // Zero is null. Otherwise any of the low 7 bits set means true, so 0x81 gives "True"
            // and 0x80 gives "False".
            return (b & 0x7F) ? "True" : "False";
        }
        case PxType::Bcd: return PxGetBcd(f, r);
        case PxType::Bytes: {
            if (PxIsNull(f, r)) return std::string();
            std::string out;
            static const char* hx = "0123456789ABCDEF";
            // Two upper-case hex digits per byte, for example 0x0A 0xFF gives "0AFF".
            for (size_t k = 0; k < f.size; ++k) {
                out += hx[r[f.offset + k] >> 4];
                out += hx[r[f.offset + k] & 15];
            }
            return out;
        }
        case PxType::Memo:
        case PxType::FmtMemo: return PxIsNull(f, r) ? std::string() : "(Memo)";
        case PxType::Graphic: return PxIsNull(f, r) ? std::string() : "(Graphic)";
        case PxType::Ole: return PxIsNull(f, r) ? std::string() : "(OLE)";
        case PxType::Blob: return PxIsNull(f, r) ? std::string() : "(Blob)";
    }
    return std::string();
}

// ---- writer ----
namespace pxdetail {

namespace {
size_t HeaderBytes(const PxSchema& schema) {
    // Counts the header in the order WriteHeader fills it: 0x78 fixed bytes, 2-byte descriptors, a
    // 4-byte table name pointer, 4-byte field name pointers, and the 261-byte table name.
    size_t n = 0x78 + 2 * schema.fields.size() + 4 + 4 * schema.fields.size() + 261;
    for (const auto& f : schema.fields) n += f.name.size() + 1;
    n += 2 * schema.fields.size() + 32;  // field numbers, sort order name
    return n;
}
}  // namespace

Layout PlanLayout(const PxSchema& schema, size_t rowCount) {
    if (schema.fields.empty() || schema.fields.size() > 255) throw ParadoxError("a table needs 1 to 255 fields");
    Layout l;
    // The header is rounded up to a multiple of 0x800, for example 700 bytes become 2048. 0xF800
    // is the largest such multiple a u16 header size can hold.
    l.headerSize = (HeaderBytes(schema) + 0x7FF) / 0x800 * 0x800;
    if (l.headerSize > 0xF800) throw ParadoxError("the table header is too large");
    // Tries the smallest block size first and takes the first one whose block count fits a 16-bit
    // block number. For example, 40-byte records in 2 KB blocks give (2048 - 6) / 40 = 51 rows a
    // block, so 1000 rows need 20 blocks. 0 rows give 0 blocks.
    for (size_t kb : {2, 4, 8, 16, 32}) {
        l.blockSize = kb * 0x400;
        if (size_t(schema.recordSize) + 6 > l.blockSize) continue;
        l.rowsPerBlock = (l.blockSize - 6) / schema.recordSize;
        l.blocks = (rowCount + l.rowsPerBlock - 1) / l.rowsPerBlock;
        if (l.blocks <= 0xFFFF) return l;
    }
    throw ParadoxError("too many rows for one Paradox table (" + std::to_string(rowCount) + ")");
}

void WriteHeader(std::vector<uint8_t>& out, const PxSchema& schema, size_t rowCount, const Layout& l,
                 const PxWriteOptions& options) {
    // Starts from zeros, so every byte not set below, and the NUL after each name, stays 0.
    out.assign(l.headerSize, 0);
    uint8_t* h = out.data();
    const size_t nf = schema.fields.size();
    // PlanLayout allows at most 0xFFFF blocks, so the narrowing keeps the value. The blocks are
    // numbered 1 upward in file order.
    const uint16_t blocks = uint16_t(l.blocks);
    // In-memory pointers of the engine that wrote the file; any consistent values will do.
    const uint32_t base = 0x10000000;
    Put16(h + 0x00, schema.recordSize);
    Put16(h + 0x02, uint16_t(l.headerSize));
    h[0x04] = 2;  // data file without primary index
    h[0x05] = uint8_t(l.blockSize / 0x400);
    Put32(h + 0x06, uint32_t(rowCount));
    Put16(h + 0x0A, blocks);          // next block
    Put16(h + 0x0C, blocks);          // file blocks
    Put16(h + 0x0E, blocks ? 1 : 0);  // first block
    Put16(h + 0x10, blocks);          // last block
    Put16(h + 0x21, uint16_t(nf));
    Put16(h + 0x23, 0);  // primary key fields
    Put32(h + 0x25, 0xFF00FF00u);
    h[0x29] = options.sortOrder;                      // sort order id
    // ReadParadoxFrom skips these pointer words, reading names by position only, so only their
    // offsets relative to base matter here.
    Put32(h + 0x30, base + uint32_t(0x78 + 2 * nf));  // -> table name pointer
    Put32(h + 0x34, base + 0x78);                     // -> field descriptors
    // With version 0x0C, the reader takes the longer header with descriptors at 0x78 and a
    // 261-byte table name, as written below.
    h[0x39] = 0x0C;                                   // Paradox 7 table
    Put16(h + 0x3A, blocks);
    h[0x3E] = 0x1F;
    h[0x3F] = 0x0F;
    Put16(h + 0x58, 0x010C);
    Put16(h + 0x5A, 0x010C);
    Put16(h + 0x64, uint16_t(nf + 1));
    Put16(h + 0x6A, options.codePage);  // code page of the 8-bit texts
    h[0x6C] = 1;
    h[0x6D] = 1;
    size_t pos = 0x78;
    for (const auto& f : schema.fields) {
        h[pos++] = uint8_t(f.type);
        h[pos++] = f.declared;
    }
    // The table name follows its own pointer and the field name pointers, and each name pointer
    // advances by its name plus a NUL.
    const size_t tableNameAt = pos + 4 + 4 * nf;
    Put32(h + pos, base + uint32_t(tableNameAt));
    pos += 4;
    size_t nameAt = tableNameAt + 261;
    for (const auto& f : schema.fields) {
        Put32(h + pos, base + uint32_t(nameAt));
        pos += 4;
        nameAt += f.name.size() + 1;
    }
    // At most 260 bytes are copied, so the 261st stays NUL.
    std::memcpy(h + pos, options.tableName.data(), std::min<size_t>(options.tableName.size(), 260));
    pos += 261;
    for (const auto& f : schema.fields) {
        std::memcpy(h + pos, f.name.data(), f.name.size());
        pos += f.name.size() + 1;
    }
    for (size_t i = 0; i < nf; ++i) {
        Put16(h + pos, uint16_t(i + 1));
        pos += 2;
    }
    // At most 31 bytes are copied, so a NUL follows within the 32 bytes HeaderBytes reserves; the
    // reader accepts 1 to 31 printable characters.
    std::memcpy(h + pos, options.sortOrderName.data(), std::min<size_t>(options.sortOrderName.size(), 31));
}

}  // namespace pxdetail
