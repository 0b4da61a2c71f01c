#pragma once
// A place in the photo grid: the section and the item inside it.
#include <QHashFunctions>
#include <QString>

struct IndexPath {
    int section = 0;
    int item = 0;
    friend bool operator==(const IndexPath& a, const IndexPath& b) { return a.section == b.section && a.item == b.item; }
    friend bool operator<(const IndexPath& a, const IndexPath& b)
    {
        return a.section != b.section ? a.section < b.section : a.item < b.item;
    }
    QString toString() const { return QStringLiteral("[%1, %2]").arg(section).arg(item); }
};

inline size_t qHash(const IndexPath& p, size_t seed = 0)
{
    return qHashMulti(seed, p.section, p.item);
}
