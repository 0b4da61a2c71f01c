/*
 * Turns an XML document into nested QVariant maps and lists. parse() walks the reader's tokens:
 * startElement opens a Node for names in itemNeedsDictionary or itemNeedsArray, characters holds
 * the pending text, and endElement files that text or the finished container in the container
 * around it. curNode is the container being filled, mStack holds those waiting outside it. The
 * name sets must be in place before parse() and hold lower-case names, since element names are
 * lowered before the lookup. After the last token the Node tree is copied into mDictionary.
 */
#include "utility/OrvoNSXmlParser.h"

#include "platform/LogLine.h"

#include <QFile>
#include <QVariantList>
#include <QXmlStreamReader>

#include <utility>
#include <variant>

// A dictionary (entries in first-set order, a later set replacing the value)
// or an array. A value is text or another container.
struct OrvoNSXmlParser::Node {
    using Value = std::variant<QString, NodePtr>;
    bool isArray = false;
    std::vector<std::pair<QString, Value>> entries; // dictionary
    std::vector<Value> items;                       // array

    // The match is case-sensitive. The pointer refers into the entries vector, so it must not be
    // used after an entry has been added, which may move them.
    Value* find(const QString& key)
    {
        for (auto& [name, value] : entries) {
            if (name == key)
                return &value;
        }
        return nullptr;
    }
    void set(const QString& key, Value value)
    {
        if (Value* existing = find(key))
            *existing = std::move(value);
        else
            entries.emplace_back(key, std::move(value));
    }
};

namespace {

using Node = OrvoNSXmlParser::Node;
using NodePtr = OrvoNSXmlParser::NodePtr;

// Declared ahead because the two overloads call each other, one for a container and one for a
// value inside it.
QVariant toVariant(const Node::Value& value);

QVariant toVariant(const NodePtr& node)
{
    if (node->isArray) {
        QVariantList list;
        for (const Node::Value& item : node->items)
            list.append(toVariant(item));
        return list;
    }
    // QVariantMap sorts by key, so the order in which entries were first set is lost here.
    QVariantMap map;
    for (const auto& [name, value] : node->entries)
        map.insert(name, toVariant(value));
    return map;
}

QVariant toVariant(const Node::Value& value)
{
    if (const QString* text = std::get_if<QString>(&value))
        return *text;
    return toVariant(std::get<NodePtr>(value));
}

const QString kOwner = QStringLiteral("OrvoNSXmlParser");

} // namespace

OrvoNSXmlParser::OrvoNSXmlParser(QByteArray data)
    : data_(std::move(data))
{
    // This dictionary is the outermost parent and receives the first container when it ends. With
    // "list" as an array name, a list element holding two item elements with the texts a and b
    // gives {"list": ["a", "b"]}.
    mStack.push_back(std::make_shared<Node>());
}

OrvoNSXmlParser::~OrvoNSXmlParser()
{
    LogLine::write(QStringLiteral("2013-05-01pallo OrvoNSXmlParser => dealloc... DEALLOC     DEALLOC     DEALLOC ........"));
}

void OrvoNSXmlParser::verbose(const QString& step, const QString& detail) const
{
    if (doVerbose)
        LogLine::write(kOwner + QStringLiteral(" => ") + step + QStringLiteral("...") + detail);
}

bool OrvoNSXmlParser::parse()
{
    QXmlStreamReader reader(data_);
    reader.setNamespaceProcessing(false);
    // Internal entities are expanded only up to this many characters; external
    // ones are never resolved (no entity resolver is set).
    reader.setEntityExpansionLimit(4096);
    verbose(QStringLiteral("parserDidStartDocument:"));
    int depth = 0;
    // raiseError makes atEnd() true, so each refusal below ends the loop, and the error is dealt
    // with once after it.
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            // Response documents have no use for a document type; refusing it
            // keeps entity definitions out altogether.
            reader.raiseError(QStringLiteral("a document type declaration is not accepted"));
            break;
        case QXmlStreamReader::StartElement: {
            // The result is built and released recursively: a document nested
            // deeper than any response needs is refused before it can
            // exhaust the stack.
            if (++depth > kMaxDepth) {
                reader.raiseError(QStringLiteral("elements nested deeper than %1 levels").arg(kMaxDepth));
                break;
            }
            const QString name = reader.name().toString();
            // Tested on each start tag, so an html element at any depth, in any case, fails the
            // whole document.
            if (name.compare(QStringLiteral("html"), Qt::CaseInsensitive) == 0) {
                LogLine::write(QStringLiteral("2011-09-16 This Parser NOT DESIGNED to parse HTML doc...."));
                reader.raiseError(QStringLiteral("an HTML document"));
                break;
            }
            QVariantMap attributes;
            for (const QXmlStreamAttribute& attribute : reader.attributes())
                attributes.insert(attribute.name().toString(), attribute.value().toString());
            startElement(name, attributes);
            break;
        }
        case QXmlStreamReader::EndElement:
            --depth;
            endElement(reader.name().toString());
            break;
        case QXmlStreamReader::Characters:
            characters(reader.text().toString());
            break;
        case QXmlStreamReader::Comment: {
            const QString rule(42, QLatin1Char('='));
            LogLine::write(rule);
            LogLine::write(reader.text().toString());
            LogLine::write(rule);
            break;
        }
        case QXmlStreamReader::EntityReference:
            // An entity that was not expanded (undeclared or external): its
            // content is never read.
            reader.raiseError(QStringLiteral("an entity that cannot be expanded: ") + reader.name().toString());
            break;
        // The XML declaration and processing instructions are passed over. An invalid token lands
        // here too and is picked up by the error test after the loop.
        default:
            break;
        }
    }
    // A failed parse leaves mDictionary unset by this call, even when part of the tree was already
    // built, so no partial result gets out.
    if (reader.hasError()) {
        error_ = reader.errorString();
        mCurrentStringValue.reset();
        verbose(QStringLiteral("parser:parseErrorOccurred:"), error_);
        return false;
    }
    // End of the document.
    if (curNode) {
        // curNode is null when no element of the document was a container, and mDictionary is then
        // not written. Otherwise it is the constructor's dictionary again, since every container
        // has ended.
        mDictionary = toVariant(curNode);
        // rootKey must match the element name as written, including case. When it is not found,
        // the whole dictionary stays the result.
        if (!rootKey.isEmpty() && !curNode->isArray) {
            if (const Node::Value* value = curNode->find(rootKey))
                mDictionary = toVariant(*value);
        }
    }
    verbose(QStringLiteral("parserDidEndDocument:"));
    return true;
}

void OrvoNSXmlParser::startElement(const QString& name, const QVariantMap& attributes)
{
    verbose(QStringLiteral("parser:didStartElement:"), name);
    const QString key = name.toLower();
    NodePtr container;
    if (itemNeedsDictionary.contains(key)) {
        container = std::make_shared<Node>();
        for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
            container->set(it.key(), it.value().toString());
    } else if (itemNeedsArray.contains(key)) {
        container = std::make_shared<Node>();
        container->isArray = true;
    }
    // Any other element is a leaf: its text is filed when it ends, and its attributes are not
    // kept.
    if (!container)
        return;
    // The first container finds curNode null and pushes nothing, because the constructor's
    // dictionary is already waiting on the stack. Each later one pushes the container around it,
    // so every end tag has exactly one parent to pop.
    if (curNode)
        mStack.push_back(curNode);
    curNode = container;
}

void OrvoNSXmlParser::characters(const QString& text)
{
    const QString trimmed = text.trimmed();
    // Blank runs, such as the indentation between tags, are ignored so that they cannot overwrite
    // pending text.
    if (!trimmed.isEmpty())
        mCurrentStringValue = trimmed;
}

void OrvoNSXmlParser::endElement(const QString& name)
{
    verbose(QStringLiteral("parser:didEndElement:"), name);
    const QString key = name.toLower();
    const std::optional<QString> text =
        mCurrentStringValue ? std::optional<QString>(mCurrentStringValue->trimmed()) : std::nullopt;
    if (!itemNeedsArray.contains(key) && !itemNeedsDictionary.contains(key)) {
        // The name is passed as written; the lower-case key serves only for the set lookups.
        if (text)
            addToCurrent(*text, name);
        return;
    }
    if (text && !text->isEmpty()) {
        LogLine::write(QStringLiteral("2011-09-16pallo Possible Problem - ending current Node - but dangling data: [%1]").arg(*text));
        // Text found directly in a container is kept too. With "size" as a dictionary name, a size
        // element with unit="mm" and the text 5 becomes {unit: "mm", value: "5"}; in an array the
        // text is simply appended.
        addToCurrent(*text, QStringLiteral("value"));
    }
    if (mStack.empty() || !curNode)
        return;
    // The container is filed only now, when complete, and its parent becomes current again for the
    // siblings that follow.
    NodePtr parent = mStack.back();
    mStack.pop_back();
    addToParent(parent, curNode, name);
    curNode = parent;
}

void OrvoNSXmlParser::addToCurrent(const QString& data, const QString& name)
{
    if (data.isEmpty() || !curNode)
        return;
    if (curNode->isArray)
        curNode->items.emplace_back(data);
    else
        curNode->set(name, data);
    // Text is used once. Left in place, the text of a leaf would be filed a second time, as
    // "value", when the container around it ends.
    mCurrentStringValue.reset();
}

void OrvoNSXmlParser::addToParent(const NodePtr& parent, const NodePtr& container, const QString& name)
{
    if (parent->isArray) {
        parent->items.emplace_back(container);
        return;
    }
    // An ordinary repeated name replaces the earlier container, as set() does. Names in
    // itemNeedsSpecialCare are collected instead, so no repeat is lost to replacement.
    if (!itemNeedsSpecialCare.contains(name.toLower())) {
        parent->set(name, container);
        return;
    }
    Node::Value* existing = parent->find(name);
    if (!existing) {
        // Even a single occurrence is wrapped in an array, so readers find a list whatever the
        // count: one photo gives {"photo": [{...}]}, and a second is appended to that list.
        auto collection = std::make_shared<Node>();
        collection->isArray = true;
        collection->items.emplace_back(container);
        parent->set(name, collection);
        return;
    }
    const NodePtr* node = std::get_if<NodePtr>(existing);
    if (node && (*node)->isArray) {
        (*node)->items.emplace_back(container);
        return;
    }
    const QString warning = QStringLiteral("2011-12-13pallo *******************  NEED to FIX CODE?????  ***************");
    LogLine::write(warning);
    LogLine::write(warning);
}

// None means only that the file could not be opened. A failed parse, or a result that is not a
// dictionary, gives an empty map.
std::optional<QVariantMap> testParser(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    OrvoNSXmlParser parser(file.readAll());
    if (!parser.parse())
        LogLine::write(QStringLiteral("ParserError = %1").arg(parser.parserError()));
    const QVariant result = parser.mDictionary.value_or(QVariant());
    LogLine::write(QStringLiteral("2011-09-06pallo Finished parser.mDictionary contains: %1")
                       .arg(parser.mDictionary ? QStringLiteral("%1 entries").arg(result.toMap().size()) : QStringLiteral("(null)")));
    LogLine::write(QStringLiteral("2011-09-06pallo Finished parser.curNode contains: %1")
                       .arg(parser.mDictionary ? QStringLiteral("a container") : QStringLiteral("(null)")));
    return result.typeId() == QMetaType::QVariantMap ? result.toMap() : QVariantMap();
}
