#pragma once
// Dates formatted with Unicode (UTS #35) date patterns through ICU, in the
// user's locale and the current time zone. Qt's own date formats follow other
// rules and are not used for this.
#include <QDateTime>
#include <QString>

namespace DatePattern {

// `date` formatted with `pattern`; an empty text when the date is invalid or
// ICU fails (logged).
QString format(const QDateTime& date, const QString& pattern);

} // namespace DatePattern
