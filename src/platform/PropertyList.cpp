#include "platform/PropertyList.h"

#include "platform/FileManager.h"
#include "platform/LogLine.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <QVariantList>
#include <QVariantMap>

#include <plist/plist.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Property-list dates count seconds from 2001-01-01 00:00:00 UTC.
constexpr qint64 kReferenceDateOffset = 978307200;

// Nesting deeper than this is refused rather than risking the stack.
constexpr int kMaxDepth = 512;
// The most values a property list may hold once every shared reference of a
// binary list is counted where it is used (the library copies each use).
constexpr quint64 kMaxValues = 2'000'000;

quint64 bigEndian(const char* p, int size)
{
    quint64 v = 0;
    for (int i = 0; i < size; ++i)
        v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

// The trailer of a binary property list: the widths of its offsets and
// references, how many objects it holds, the top object and where the offset
// table starts.
struct PlistTrailer {
    int offsetSize = 0;
    int refSize = 0;
    quint64 count = 0;
    quint64 top = 0;
    quint64 tableStart = 0;
};

// One container on the walk's stack.
struct PlistFrame {
    quint64 object;
    quint64 refs; // position of the first reference
    quint64 refCount; // references to visit (keys and values of a dict)
    quint64 next = 0;
    quint64 values = 1;
    quint32 depth = 0;
};

// The walk over the objects of a binary property list, with its own stack.
struct PlistWalk {
    PlistWalk(const char* data, const PlistTrailer& ofData, QString* reason)
        : bytes(data),
          trailer(ofData),
          why(reason),
          state(ofData.count, 0),
          values(ofData.count, 0),
          depthOf(ofData.count, 0)
    {
    }
    const char* bytes;
    PlistTrailer trailer;
    QString* why;
    // Per object: 0 not seen, 1 on the walk's stack, 2 done.
    std::vector<quint8> state;
    // Per done object: the values it expands to and how deep it nests.
    std::vector<quint64> values;
    std::vector<quint32> depthOf;
    std::vector<PlistFrame> stack;
};

bool refusePlist(QString* why, const char* text)
{
    *why = QString::fromLatin1(text);
    return false;
}

// Reads the trailer and checks that it and the offset table fit the data.
bool readPlistTrailer(const QByteArray& data, PlistTrailer& t, QString* why)
{
    const quint64 size = static_cast<quint64>(data.size());
    if (size < 8 + 32)
        return refusePlist(why, "too short for a binary property list");
    const char* trailer = data.constData() + size - 32;
    t.offsetSize = static_cast<unsigned char>(trailer[6]);
    t.refSize = static_cast<unsigned char>(trailer[7]);
    t.count = bigEndian(trailer + 8, 8);
    t.top = bigEndian(trailer + 16, 8);
    t.tableStart = bigEndian(trailer + 24, 8);
    const auto validWidth = [](int w) { return w == 1 || w == 2 || w == 4 || w == 8; };
    if (!validWidth(t.offsetSize) || !validWidth(t.refSize))
        return refusePlist(why, "bad integer sizes in the trailer");
    if (t.count == 0 || t.top >= t.count || t.tableStart < 8 || t.tableStart > size - 32
        || t.count > (size - 32 - t.tableStart) / static_cast<quint64>(t.offsetSize))
        return refusePlist(why, "the offset table does not fit the file");
    return true;
}

quint64 plistObjectOffset(const PlistWalk& w, quint64 object)
{
    return bigEndian(w.bytes + w.trailer.tableStart + object * static_cast<quint64>(w.trailer.offsetSize),
                     w.trailer.offsetSize);
}

// Reads an object's count (the marker's low nibble, or an integer after
// it); `pos` moves past it. False when it runs out of the object area.
bool readPlistCount(const PlistWalk& w, quint64& pos, quint64& n)
{
    const int low = static_cast<unsigned char>(w.bytes[pos]) & 0x0F;
    ++pos;
    if (low != 0x0F) {
        n = static_cast<quint64>(low);
        return true;
    }
    if (pos >= w.trailer.tableStart)
        return false;
    const int marker = static_cast<unsigned char>(w.bytes[pos]);
    if ((marker & 0xF0) != 0x10 || (marker & 0x0F) > 3)
        return false;
    const int width = 1 << (marker & 0x0F);
    ++pos;
    if (pos + static_cast<quint64>(width) > w.trailer.tableStart)
        return false;
    n = bigEndian(w.bytes + pos, width);
    pos += static_cast<quint64>(width);
    return true;
}

// A container (array, set or dict) at `pos`: checks that its references lie
// in the object area and pushes it.
bool pushPlistContainer(PlistWalk& w, quint64 object, int type, quint64 pos)
{
    quint64 n = 0;
    if (!readPlistCount(w, pos, n))
        return refusePlist(w.why, "a bad container size");
    const quint64 refs = type == 0xD ? n * 2 : n;
    if ((type == 0xD && n > std::numeric_limits<quint64>::max() / 2)
        || refs > (w.trailer.tableStart - pos) / static_cast<quint64>(w.trailer.refSize))
        return refusePlist(w.why, "a container runs past the object area");
    if (w.stack.size() >= static_cast<size_t>(kMaxDepth))
        return refusePlist(w.why, "nested too deeply");
    w.state[object] = 1;
    w.stack.push_back(PlistFrame{object, pos, refs});
    return true;
}

// The bytes after a leaf's marker (and its length, when it has one); `pos`
// moves past the marker and the length. False when the leaf is malformed.
bool plistLeafLength(const PlistWalk& w, int type, int low, quint64& pos, quint64& length)
{
    switch (type) {
    case 0x0:
        ++pos;
        break;
    case 0x1:
    case 0x2:
        if (low > 4)
            return refusePlist(w.why, "a number wider than 16 bytes");
        ++pos;
        length = quint64(1) << low;
        break;
    case 0x3:
        ++pos;
        length = 8;
        break;
    case 0x8:
        ++pos;
        length = static_cast<quint64>(low) + 1;
        break;
    case 0x4:
    case 0x5:
    case 0x6: {
        quint64 n = 0;
        if (!readPlistCount(w, pos, n))
            return refusePlist(w.why, "a bad length");
        if (type == 0x6 && n > std::numeric_limits<quint64>::max() / 2)
            return refusePlist(w.why, "a bad length");
        length = type == 0x6 ? n * 2 : n;
        break;
    }
    default:
        return refusePlist(w.why, "an unknown object type");
    }
    return true;
}

// Starts an object: a leaf is checked and finished at once, a container
// is pushed. False when the object is malformed.
bool enterPlistObject(PlistWalk& w, quint64 object)
{
    const quint64 pos0 = plistObjectOffset(w, object);
    if (pos0 < 8 || pos0 >= w.trailer.tableStart)
        return refusePlist(w.why, "an object lies outside the object area");
    quint64 pos = pos0;
    const int type = static_cast<unsigned char>(w.bytes[pos]) >> 4;
    const int low = static_cast<unsigned char>(w.bytes[pos]) & 0x0F;
    if (type == 0xA || type == 0xC || type == 0xD)
        return pushPlistContainer(w, object, type, pos);
    quint64 length = 0; // bytes after the marker
    if (!plistLeafLength(w, type, low, pos, length))
        return false;
    if (length > w.trailer.tableStart - pos)
        return refusePlist(w.why, "an object runs past the object area");
    w.state[object] = 2;
    w.values[object] = 1;
    w.depthOf[object] = 1;
    return true;
}

// Counts a done child into its parent container.
bool finishPlistChild(PlistWalk& w, PlistFrame& parent, quint64 child)
{
    parent.values += w.values[child];
    parent.depth = std::max(parent.depth, w.depthOf[child]);
    if (parent.values > kMaxValues)
        return refusePlist(w.why, "it expands to too many values");
    return true;
}

// Finishes the container on top of the stack, all its references visited,
// and counts it into the container below it.
bool finishPlistContainer(PlistWalk& w)
{
    const PlistFrame done = w.stack.back();
    w.stack.pop_back();
    w.state[done.object] = 2;
    w.values[done.object] = done.values;
    w.depthOf[done.object] = done.depth + 1;
    if (w.depthOf[done.object] > static_cast<quint32>(kMaxDepth))
        return refusePlist(w.why, "nested too deeply");
    return w.stack.empty() || finishPlistChild(w, w.stack.back(), done.object);
}

// Follows the next reference of the container on top of the stack.
bool visitPlistReference(PlistWalk& w)
{
    PlistFrame& frame = w.stack.back();
    const quint64 child =
        bigEndian(w.bytes + frame.refs + frame.next * static_cast<quint64>(w.trailer.refSize), w.trailer.refSize);
    ++frame.next;
    if (child >= w.trailer.count)
        return refusePlist(w.why, "a reference to a missing object");
    if (w.state[child] == 1)
        return refusePlist(w.why, "a container holds itself");
    if (w.state[child] == 2)
        return finishPlistChild(w, frame, child);
    // `frame` may move when the stack grows: it is not used after this.
    if (!enterPlistObject(w, child))
        return false;
    return w.state[child] != 2 || finishPlistChild(w, w.stack.back(), child);
}

// Checks a binary property list before the library sees it: the trailer and
// offset table lie inside the data, every object and every reference does,
// no container holds itself, nesting stays within kMaxDepth and the tree the
// library would build stays within kMaxValues. Walks with its own stack.
bool binaryWithinBounds(const QByteArray& data, QString* why)
{
    PlistTrailer trailer;
    if (!readPlistTrailer(data, trailer, why))
        return false;
    PlistWalk walk(data.constData(), trailer, why);
    if (!enterPlistObject(walk, trailer.top))
        return false;
    while (!walk.stack.empty()) {
        const PlistFrame& frame = walk.stack.back();
        const bool ok = frame.next == frame.refCount ? finishPlistContainer(walk) : visitPlistReference(walk);
        if (!ok)
            return false;
    }
    return true;
}

// Checks the nesting of an XML property list without parsing it: counts open
// elements, skipping comments, CDATA sections, declarations and quoted
// attribute values. Deeper than kMaxDepth (plus the <plist> element) is refused.
bool xmlWithinBounds(const QByteArray& data, QString* why)
{
    const char* p = data.constData();
    const qsizetype n = data.size();
    int depth = 0;
    const auto skipTo = [&](qsizetype from, const char* end) -> qsizetype {
        const qsizetype at = data.indexOf(end, from);
        return at < 0 ? n : at + static_cast<qsizetype>(std::strlen(end));
    };
    for (qsizetype i = 0; i < n;) {
        if (p[i] != '<') {
            ++i;
            continue;
        }
        if (data.mid(i, 4) == "<!--") {
            i = skipTo(i + 4, "-->");
            continue;
        }
        if (data.mid(i, 9) == "<![CDATA[") {
            i = skipTo(i + 9, "]]>");
            continue;
        }
        if (i + 1 < n && p[i + 1] == '?') {
            i = skipTo(i + 2, "?>");
            continue;
        }
        const bool closing = i + 1 < n && p[i + 1] == '/';
        const bool declaration = i + 1 < n && p[i + 1] == '!';
        // Find the end of the tag, minding quoted attribute values.
        qsizetype j = i + 1;
        char quote = 0;
        for (; j < n; ++j) {
            if (quote) {
                if (p[j] == quote)
                    quote = 0;
            } else if (p[j] == '"' || p[j] == '\'') {
                quote = p[j];
            } else if (p[j] == '>') {
                break;
            }
        }
        if (j >= n)
            break; // an unfinished tag: the parser refuses the document
        const bool empty = p[j - 1] == '/';
        if (closing)
            --depth;
        else if (!declaration && !empty && ++depth > kMaxDepth + 1) {
            *why = QStringLiteral("nested too deeply");
            return false;
        }
        i = j + 1;
    }
    return true;
}

struct PlistHolder {
    plist_t node = nullptr;
    ~PlistHolder()
    {
        if (node)
            plist_free(node);
    }
};

std::optional<QVariant> toVariant(plist_t node, int depth);

// An array's items in order; nothing when one of them cannot be read.
std::optional<QVariant> plistArrayToVariant(plist_t node, int depth)
{
    // Walked with the iterator: reaching an item by its index costs a walk
    // from the first item in lists read from binary files.
    QVariantList list;
    list.reserve(static_cast<qsizetype>(plist_array_get_size(node)));
    plist_array_iter it = nullptr;
    plist_array_new_iter(node, &it);
    if (!it)
        return QVariant(list);
    bool ok = true;
    for (;;) {
        plist_t item = nullptr;
        plist_array_next_item(node, it, &item);
        if (!item)
            break;
        auto v = toVariant(item, depth + 1);
        if (!v) {
            ok = false;
            break;
        }
        list.append(*v);
    }
    std::free(it);
    if (!ok)
        return std::nullopt;
    return QVariant(list);
}

// A dict's keys and values; nothing when one of the values cannot be read.
std::optional<QVariant> plistDictToVariant(plist_t node, int depth)
{
    QVariantMap map;
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(node, &it);
    if (!it)
        return QVariant(map);
    bool ok = true;
    for (;;) {
        char* key = nullptr;
        plist_t val = nullptr;
        plist_dict_next_item(node, it, &key, &val);
        if (!val) {
            std::free(key);
            break;
        }
        auto v = toVariant(val, depth + 1);
        if (!v) {
            std::free(key);
            ok = false;
            break;
        }
        map.insert(QString::fromUtf8(key ? key : ""), *v);
        std::free(key);
    }
    std::free(it);
    if (!ok)
        return std::nullopt;
    return QVariant(map);
}

std::optional<QVariant> toVariant(plist_t node, int depth)
{
    if (!node || depth > kMaxDepth)
        return std::nullopt;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return QVariant(b != 0);
    }
    case PLIST_UINT: {
        uint64_t u = 0;
        plist_get_uint_val(node, &u);
        // Negative integers come back in two's complement.
        return QVariant(static_cast<qint64>(u));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return QVariant(d);
    }
    case PLIST_STRING: {
        uint64_t len = 0;
        const char* p = plist_get_string_ptr(node, &len);
        return QVariant(p ? QString::fromUtf8(p, static_cast<qsizetype>(len)) : QString());
    }
    case PLIST_DATA: {
        uint64_t len = 0;
        const char* p = plist_get_data_ptr(node, &len);
        return QVariant(p ? QByteArray(p, static_cast<qsizetype>(len)) : QByteArray());
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        const qint64 ms = (static_cast<qint64>(sec) + kReferenceDateOffset) * 1000 + usec / 1000;
        return QVariant(QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()));
    }
    case PLIST_ARRAY:
        return plistArrayToVariant(node, depth);
    case PLIST_DICT:
        return plistDictToVariant(node, depth);
    case PLIST_UID: {
        uint64_t u = 0;
        plist_get_uid_val(node, &u);
        return QVariant(static_cast<qint64>(u));
    }
    default:
        return std::nullopt;
    }
}

plist_t fromVariant(const QVariant& value, int depth);

// A date, as seconds and microseconds from the reference date; nothing when
// it is invalid or out of the range a property list holds.
plist_t plistDateFrom(const QDateTime& dt)
{
    if (!dt.isValid())
        return nullptr;
    const qint64 ms = dt.toMSecsSinceEpoch() - kReferenceDateOffset * 1000;
    qint64 sec = ms / 1000;
    qint64 msRem = ms % 1000;
    if (msRem < 0) {
        msRem += 1000;
        sec -= 1;
    }
    if (sec < std::numeric_limits<int32_t>::min() || sec > std::numeric_limits<int32_t>::max())
        return nullptr;
    return plist_new_date(static_cast<int32_t>(sec), static_cast<int32_t>(msRem * 1000));
}

// An array of the list's items; nothing when one of them cannot be written.
plist_t plistArrayFrom(const QVariantList& list, int depth)
{
    plist_t arr = plist_new_array();
    for (const QVariant& v : list) {
        plist_t item = fromVariant(v, depth + 1);
        if (!item) {
            plist_free(arr);
            return nullptr;
        }
        plist_array_append_item(arr, item);
    }
    return arr;
}

// A dict of the map's keys and values; nothing when one of the values cannot
// be written.
plist_t plistDictFrom(const QVariantMap& map, int depth)
{
    plist_t dict = plist_new_dict();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        plist_t item = fromVariant(it.value(), depth + 1);
        if (!item) {
            plist_free(dict);
            return nullptr;
        }
        plist_dict_set_item(dict, it.key().toUtf8().constData(), item);
    }
    return dict;
}

plist_t fromVariant(const QVariant& value, int depth)
{
    if (depth > kMaxDepth || !value.isValid())
        return nullptr;
    switch (value.typeId()) {
    case QMetaType::Bool:
        return plist_new_bool(value.toBool() ? 1 : 0);
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::SChar:
        return plist_new_uint(static_cast<uint64_t>(value.toLongLong()));
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return plist_new_uint(value.toULongLong());
    case QMetaType::ULongLong: {
        // Kept as a signed 64-bit integer on reading, so larger values are refused.
        const qulonglong u = value.toULongLong();
        if (u > static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
            return nullptr;
        return plist_new_uint(u);
    }
    case QMetaType::Double:
    case QMetaType::Float:
        return plist_new_real(value.toDouble());
    case QMetaType::QString:
        return plist_new_string(value.toString().toUtf8().constData());
    case QMetaType::QByteArray: {
        const QByteArray b = value.toByteArray();
        return plist_new_data(b.constData(), static_cast<uint64_t>(b.size()));
    }
    case QMetaType::QDateTime:
        return plistDateFrom(value.toDateTime());
    case QMetaType::QStringList:
    case QMetaType::QVariantList:
        return plistArrayFrom(value.toList(), depth);
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
        return plistDictFrom(value.toMap(), depth);
    default:
        return nullptr;
    }
}

void logPlist(const char* function, const QString& text)
{
    LogLine::writeFor(QStringLiteral("PropertyList"), QString::fromLatin1(function), QStringLiteral("....") + text);
}

} // namespace

namespace PropertyList {

std::optional<QVariant> fromData(const QByteArray& data)
{
    if (data.isEmpty())
        return std::nullopt;
    if (data.size() > kMaxBytes) {
        logPlist("fromData", QStringLiteral("refused: %1 bytes is more than a property list may hold").arg(data.size()));
        return std::nullopt;
    }
    PlistHolder root;
    const auto len = static_cast<uint32_t>(data.size());
    const bool binary = plist_is_binary(data.constData(), len);
    QString why;
    if (!(binary ? binaryWithinBounds(data, &why) : xmlWithinBounds(data, &why))) {
        logPlist("fromData", QStringLiteral("refused: ") + why);
        return std::nullopt;
    }
    if (binary)
        plist_from_bin(data.constData(), len, &root.node);
    else
        plist_from_xml(data.constData(), len, &root.node);
    if (!root.node)
        return std::nullopt;
    return toVariant(root.node, 0);
}

std::optional<QVariant> readFile(const QString& path)
{
    QString why;
    const auto bytes = FileManager::readRegularFile(path, kMaxBytes, &why);
    if (!bytes) {
        logPlist("readFile", QStringLiteral("cannot read ") + path + QStringLiteral(": ") + why);
        return std::nullopt;
    }
    return fromData(*bytes);
}

std::optional<QByteArray> toXml(const QVariant& value)
{
    PlistHolder root;
    root.node = fromVariant(value, 0);
    if (!root.node)
        return std::nullopt;
    char* xml = nullptr;
    uint32_t len = 0;
    plist_to_xml(root.node, &xml, &len);
    if (!xml)
        return std::nullopt;
    QByteArray out(xml, static_cast<qsizetype>(len));
    plist_to_xml_free(xml);
    return out;
}

bool writeXmlFile(const QString& path, const QVariant& value)
{
    const auto xml = toXml(value);
    if (!xml) {
        logPlist("writeXmlFile", QStringLiteral("a value cannot be stored in a property list: ") + path);
        return false;
    }
    QString error;
    if (!FileManager::writeFileAtomically(path, *xml, &error)) {
        logPlist("writeXmlFile", error);
        return false;
    }
    return true;
}

} // namespace PropertyList
