#pragma once
// Property lists (XML or binary in, XML out) as QVariant trees:
// dict -> QVariantMap, array -> QVariantList, string -> QString,
// integer -> qint64, real -> double, true/false -> bool, data -> QByteArray,
// date -> QDateTime (UTC; the XML form keeps whole seconds).
#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

namespace PropertyList {

std::optional<QVariant> fromData(const QByteArray& data);
std::optional<QVariant> readFile(const QString& path);
std::optional<QByteArray> toXml(const QVariant& value);
// Writes atomically: a temporary file in the same folder, then a rename.
bool writeXmlFile(const QString& path, const QVariant& value);

} // namespace PropertyList
