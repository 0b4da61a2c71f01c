/*
 * Keeps one process-wide table from segue identifier to factory, with a single mutex held around
 * each read and write of it.
 */
#include "browser/SheetRegistry.h"

#include <QHash>

#include <mutex>

namespace {
std::mutex gMutex;
QHash<QString, SheetRegistry::Factory>& factories()
{
    static QHash<QString, SheetRegistry::Factory> table;
    return table;
}
} // namespace

void SheetRegistry::registerFactory(const QString& segueId, Factory factory)
{
    std::lock_guard lock(gMutex);
    // A second registration under the same identifier replaces the first.
    factories().insert(segueId, std::move(factory));
}

SheetRegistry::Factory SheetRegistry::factory(const QString& segueId)
{
    std::lock_guard lock(gMutex);
    return factories().value(segueId);
}

void SheetRegistry::clear()
{
    std::lock_guard lock(gMutex);
    factories().clear();
}
