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

// Checks a binary property list before the library sees it: the trailer and
// offset table lie inside the data, every object and every reference does,
// no container holds itself, nesting stays within kMaxDepth and the tree the
// library would build stays within kMaxValues. Walks with its own stack.
bool binaryWithinBounds(const QByteArray& data, QString* why)
{
    const auto refuse = [why](const char* text) {
        *why = QString::fromLatin1(text);
        return false;
    };
    const quint64 size = static_cast<quint64>(data.size());
    if (size < 8 + 32)
        return refuse("too short for a binary property list");
    const char* bytes = data.constData();
    const char* trailer = bytes + size - 32;
    const int offsetSize = static_cast<unsigned char>(trailer[6]);
    const int refSize = static_cast<unsigned char>(trailer[7]);
    const quint64 count = bigEndian(trailer + 8, 8);
    const quint64 top = bigEndian(trailer + 16, 8);
    const quint64 tableStart = bigEndian(trailer + 24, 8);
    const auto validWidth = [](int w) { return w == 1 || w == 2 || w == 4 || w == 8; };
    if (!validWidth(offsetSize) || !validWidth(refSize))
        return refuse("bad integer sizes in the trailer");
    if (count == 0 || top >= count || tableStart < 8 || tableStart > size - 32
        || count > (size - 32 - tableStart) / static_cast<quint64>(offsetSize))
        return refuse("the offset table does not fit the file");

    const auto offsetOf = [&](quint64 object) {
        return bigEndian(bytes + tableStart + object * static_cast<quint64>(offsetSize), offsetSize);
    };
    // Reads an object's count (the marker's low nibble, or an integer after
    // it); `pos` moves past it. False when it runs out of the object area.
    const auto readCount = [&](quint64& pos, quint64& n) {
        const int low = static_cast<unsigned char>(bytes[pos]) & 0x0F;
        ++pos;
        if (low != 0x0F) {
            n = static_cast<quint64>(low);
            return true;
        }
        if (pos >= tableStart)
            return false;
        const int marker = static_cast<unsigned char>(bytes[pos]);
        if ((marker & 0xF0) != 0x10 || (marker & 0x0F) > 3)
            return false;
        const int width = 1 << (marker & 0x0F);
        ++pos;
        if (pos + static_cast<quint64>(width) > tableStart)
            return false;
        n = bigEndian(bytes + pos, width);
        pos += static_cast<quint64>(width);
        return true;
    };

    // Per object: 0 not seen, 1 on the walk's stack, 2 done.
    std::vector<quint8> state(count, 0);
    std::vector<quint64> values(count, 0);
    std::vector<quint32> depthOf(count, 0);
    struct Frame {
        quint64 object;
        quint64 refs; // position of the first reference
        quint64 refCount; // references to visit (keys and values of a dict)
        quint64 next = 0;
        quint64 values = 1;
        quint32 depth = 0;
    };
    std::vector<Frame> stack;

    // Starts an object: a leaf is checked and finished at once, a container
    // is pushed. False when the object is malformed.
    const auto enter = [&](quint64 object) -> bool {
        const quint64 pos0 = offsetOf(object);
        if (pos0 < 8 || pos0 >= tableStart)
            return refuse("an object lies outside the object area");
        quint64 pos = pos0;
        const int type = static_cast<unsigned char>(bytes[pos]) >> 4;
        const int low = static_cast<unsigned char>(bytes[pos]) & 0x0F;
        quint64 length = 0; // bytes after the marker for leaves
        switch (type) {
        case 0x0:
            ++pos;
            break;
        case 0x1:
        case 0x2:
            if (low > 4)
                return refuse("a number wider than 16 bytes");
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
            if (!readCount(pos, n))
                return refuse("a bad length");
            if (type == 0x6 && n > std::numeric_limits<quint64>::max() / 2)
                return refuse("a bad length");
            length = type == 0x6 ? n * 2 : n;
            break;
        }
        case 0xA:
        case 0xC:
        case 0xD: {
            quint64 n = 0;
            if (!readCount(pos, n))
                return refuse("a bad container size");
            const quint64 refs = type == 0xD ? n * 2 : n;
            if ((type == 0xD && n > std::numeric_limits<quint64>::max() / 2)
                || refs > (tableStart - pos) / static_cast<quint64>(refSize))
                return refuse("a container runs past the object area");
            if (stack.size() >= static_cast<size_t>(kMaxDepth))
                return refuse("nested too deeply");
            state[object] = 1;
            stack.push_back(Frame{object, pos, refs});
            return true;
        }
        default:
            return refuse("an unknown object type");
        }
        if (length > tableStart - pos)
            return refuse("an object runs past the object area");
        state[object] = 2;
        values[object] = 1;
        depthOf[object] = 1;
        return true;
    };

    const auto finishChild = [&](Frame& parent, quint64 child) -> bool {
        parent.values += values[child];
        parent.depth = std::max(parent.depth, depthOf[child]);
        if (parent.values > kMaxValues)
            return refuse("it expands to too many values");
        return true;
    };

    if (!enter(top))
        return false;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.refCount) {
            const Frame done = frame;
            stack.pop_back();
            state[done.object] = 2;
            values[done.object] = done.values;
            depthOf[done.object] = done.depth + 1;
            if (depthOf[done.object] > static_cast<quint32>(kMaxDepth))
                return refuse("nested too deeply");
            if (!stack.empty() && !finishChild(stack.back(), done.object))
                return false;
            continue;
        }
        const quint64 child = bigEndian(bytes + frame.refs + frame.next * static_cast<quint64>(refSize), refSize);
        ++frame.next;
        if (child >= count)
            return refuse("a reference to a missing object");
        if (state[child] == 1)
            return refuse("a container holds itself");
        if (state[child] == 2) {
            if (!finishChild(frame, child))
                return false;
            continue;
        }
        // `frame` may move when the stack grows: it is not used after this.
        if (!enter(child))
            return false;
        if (state[child] == 2 && !finishChild(stack.back(), child))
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
    case PLIST_ARRAY: {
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
    case PLIST_DICT: {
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
    case PLIST_UID: {
        uint64_t u = 0;
        plist_get_uid_val(node, &u);
        return QVariant(static_cast<qint64>(u));
    }
    default:
        return std::nullopt;
    }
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
    case QMetaType::QDateTime: {
        const QDateTime dt = value.toDateTime();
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
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        const QVariantList list = value.toList();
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
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        const QVariantMap map = value.toMap();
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
    default:
        return nullptr;
    }
}

void logLine(const char* function, const QString& text)
{
    LogLine::house(QStringLiteral("PropertyList"), QString::fromLatin1(function), QStringLiteral("....") + text);
}

} // namespace

namespace PropertyList {

std::optional<QVariant> fromData(const QByteArray& data)
{
    if (data.isEmpty())
        return std::nullopt;
    if (data.size() > kMaxBytes) {
        logLine("fromData", QStringLiteral("refused: %1 bytes is more than a property list may hold").arg(data.size()));
        return std::nullopt;
    }
    PlistHolder root;
    const auto len = static_cast<uint32_t>(data.size());
    const bool binary = plist_is_binary(data.constData(), len);
    QString why;
    if (!(binary ? binaryWithinBounds(data, &why) : xmlWithinBounds(data, &why))) {
        logLine("fromData", QStringLiteral("refused: ") + why);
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
        logLine("readFile", QStringLiteral("cannot read ") + path + QStringLiteral(": ") + why);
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
        logLine("writeXmlFile", QStringLiteral("a value cannot be stored in a property list: ") + path);
        return false;
    }
    QString error;
    if (!FileManager::writeFileAtomically(path, *xml, &error)) {
        logLine("writeXmlFile", error);
        return false;
    }
    return true;
}

} // namespace PropertyList
