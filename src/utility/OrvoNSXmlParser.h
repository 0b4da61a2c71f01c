#pragma once
// Reads a small XML response document into nested dictionaries and arrays.
//
// Elements named in `itemNeedsArray` become arrays, those in
// `itemNeedsDictionary` dictionaries holding their attributes; the text of any
// other element is stored in the enclosing container under the element's name.
// Elements in `itemNeedsSpecialCare` collect, under their name, an array of all
// their siblings of that name. When the root holds a value under `rootKey`, that
// value is the result. HTML documents are refused.
//
// No external entity is ever read, no DTD is processed, and entity expansion is
// bounded, and nesting is bounded (kMaxDepth), so a hostile document cannot read
// files, grow memory or exhaust the stack.
#include <QByteArray>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <vector>

class OrvoNSXmlParser {
public:
    // initWithData:
    explicit OrvoNSXmlParser(QByteArray data);
    // Logs "2013-05-01pallo OrvoNSXmlParser => dealloc... DEALLOC ...".
    ~OrvoNSXmlParser();
    OrvoNSXmlParser(const OrvoNSXmlParser&) = delete;
    OrvoNSXmlParser& operator=(const OrvoNSXmlParser&) = delete;

    // Elements may nest this deep; a deeper document is refused.
    static constexpr int kMaxDepth = 256;

    // Parses the data; false when the document is not well-formed or was refused.
    bool parse();
    // The parse error, empty when there is none.
    QString parserError() const { return error_; }

    // The result after parsing: a dictionary, or the root key's value
    // (a dictionary or an array); none before parsing or when parsing failed.
    std::optional<QVariant> mDictionary;
    // The last non-blank text seen.
    std::optional<QString> mCurrentStringValue;

    QSet<QString> itemNeedsArray{QStringLiteral("ids"), QStringLiteral("groupcodes")};
    QSet<QString> itemNeedsDictionary{QStringLiteral("image"),         QStringLiteral("response"),
                                      QStringLiteral("subdictionary"), QStringLiteral("subdictionary2"),
                                      QStringLiteral("key"),           QStringLiteral("result")};
    QSet<QString> itemNeedsSpecialCare{QStringLiteral("image")};
    QString rootKey = QStringLiteral("response");
    bool doVerbose = false;

    // A container being filled: a dictionary or an array.
    struct Node;
    using NodePtr = std::shared_ptr<Node>;

private:
    void startElement(const QString& name, const QVariantMap& attributes);
    void endElement(const QString& name);
    void characters(const QString& text);
    void addToCurrent(const QString& data, const QString& name);
    void addToParent(const NodePtr& parent, const NodePtr& container, const QString& name);
    void verbose(const QString& step, const QString& detail = QString()) const;

    QByteArray data_;
    QString error_;
    std::vector<NodePtr> mStack; // the top is the back
    NodePtr curNode;
};

// testParser -- parses the XML file at `path` and returns a copy of the
// result's entries (empty when the document gave no dictionary); none when the
// file cannot be read.
std::optional<QVariantMap> testParser(const QString& path);
