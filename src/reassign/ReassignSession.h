#pragma once
// The reassign sheet's session: the code and the photo shown, the photo's
// index, the prompts and the set-as-unknown title. They live in the
// preferences store, whose observers keep the sheet's controls in step, but
// reach the preferences file only when the session ends (or with any other
// write that saves meanwhile): stepping through a section costs one write of
// the file, not several per photo, which a home folder on a slow network
// drive would feel.
#include "platform/UserDefaults.h"

#include <QString>
#include <QVariant>

namespace ReassignSession {

// Sets (an invalid value: removes) a session value, in memory for now.
inline void set(const QString& key, const QVariant& value)
{
    UserDefaults::standard().setObject(key, value, UserDefaults::Save::later);
}

inline void remove(const QString& key) { set(key, QVariant()); }

// Writes the preferences file when a value is not in it yet: at the end of
// the session.
inline void save()
{
    UserDefaults& store = UserDefaults::standard();
    if (store.hasUnsavedChanges())
        store.synchronize();
}

} // namespace ReassignSession
