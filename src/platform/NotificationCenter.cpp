#include "platform/NotificationCenter.h"

#include <QPointer>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

// Observers are called without any lock held. Each registration carries its own
// small lock that guards "removed" and the list of threads calling it right
// now: a post starts a call only while the registration is live, and a removal
// from another thread waits until calls already under way there have returned.
// So once removeObserver() returns, the observer neither runs on another
// thread nor starts again; a removal from inside the observer itself (or from
// anything it calls on the same thread) does not wait for itself.

namespace {

struct Registration {
    NotificationCenter::Token token = 0;
    QString name;
    NotificationCenter::Observer observer;
    QObject* owner = nullptr;

    std::mutex mutex;
    std::condition_variable idle;
    bool removed = false;
    std::vector<std::thread::id> callers;

    bool beginCall()
    {
        std::lock_guard lock(mutex);
        if (removed)
            return false;
        callers.push_back(std::this_thread::get_id());
        return true;
    }

    void endCall()
    {
        std::lock_guard lock(mutex);
        auto it = std::find(callers.begin(), callers.end(), std::this_thread::get_id());
        if (it != callers.end())
            callers.erase(it);
        if (removed)
            idle.notify_all();
    }

    void markRemovedAndWait()
    {
        const auto self = std::this_thread::get_id();
        std::unique_lock lock(mutex);
        removed = true;
        idle.wait(lock, [&] {
            return std::all_of(callers.begin(), callers.end(), [&](std::thread::id id) { return id == self; });
        });
    }
};

using RegistrationPtr = std::shared_ptr<Registration>;

} // namespace

struct NotificationCenter::Impl : std::enable_shared_from_this<NotificationCenter::Impl> {
    std::mutex mutex;
    Token nextToken = 1;
    std::unordered_map<QString, std::vector<RegistrationPtr>> byName;
    std::unordered_map<Token, RegistrationPtr> byToken;
    struct OwnerWatch {
        QMetaObject::Connection connection;
        int count = 0;
    };
    std::map<QObject*, OwnerWatch> owners;

    // Takes the registration out of its name's list.
    void eraseFromNameLocked(const RegistrationPtr& reg)
    {
        auto list = byName.find(reg->name);
        if (list == byName.end())
            return;
        auto& v = list->second;
        v.erase(std::remove(v.begin(), v.end(), reg), v.end());
        if (v.empty())
            byName.erase(list);
    }

    // Unlinks the registration; the caller then marks it removed outside the
    // centre's lock. Returns the owner connection to drop, if it was the last.
    RegistrationPtr unlinkLocked(Token token, QMetaObject::Connection* dropConnection)
    {
        auto it = byToken.find(token);
        if (it == byToken.end())
            return nullptr;
        RegistrationPtr reg = it->second;
        byToken.erase(it);
        eraseFromNameLocked(reg);
        if (reg->owner) {
            auto o = owners.find(reg->owner);
            if (o != owners.end() && --o->second.count <= 0) {
                *dropConnection = o->second.connection;
                owners.erase(o);
            }
        }
        return reg;
    }

    void removeOwner(QObject* owner, bool ownerDying)
    {
        std::vector<RegistrationPtr> removed;
        QMetaObject::Connection connection;
        {
            std::lock_guard lock(mutex);
            auto o = owners.find(owner);
            if (o == owners.end())
                return;
            connection = o->second.connection;
            owners.erase(o);
            for (auto it = byToken.begin(); it != byToken.end();) {
                if (it->second->owner != owner) {
                    ++it;
                    continue;
                }
                RegistrationPtr reg = it->second;
                it = byToken.erase(it);
                eraseFromNameLocked(reg);
                removed.push_back(std::move(reg));
            }
        }
        if (!ownerDying)
            QObject::disconnect(connection);
        for (const RegistrationPtr& reg : removed)
            reg->markRemovedAndWait();
    }
};

NotificationCenter& NotificationCenter::defaultCenter()
{
    // Never destroyed: observers may be removed or posted to until exit.
    static NotificationCenter* center = new NotificationCenter;
    return *center;
}

NotificationCenter::NotificationCenter()
    : d(std::make_unique<Impl>())
{
}

NotificationCenter::~NotificationCenter()
{
    std::map<QObject*, Impl::OwnerWatch> owners;
    {
        std::lock_guard lock(d->mutex);
        owners.swap(d->owners);
    }
    for (auto& [owner, watch] : owners)
        QObject::disconnect(watch.connection);
}

NotificationCenter::Token NotificationCenter::addObserver(const QString& name, Observer observer, QObject* owner)
{
    auto reg = std::make_shared<Registration>();
    reg->name = name;
    reg->observer = std::move(observer);
    reg->owner = owner;

    std::lock_guard lock(d->mutex);
    reg->token = d->nextToken++;
    d->byName[name].push_back(reg);
    d->byToken.emplace(reg->token, reg);
    if (owner) {
        Impl::OwnerWatch& watch = d->owners[owner];
        if (watch.count++ == 0) {
            // Direct connection: runs on the thread that destroys the owner.
            Impl* impl = d.get();
            watch.connection = QObject::connect(owner, &QObject::destroyed, [impl, owner] {
                impl->removeOwner(owner, true);
            });
        }
    }
    return reg->token;
}

void NotificationCenter::removeObserver(Token token)
{
    RegistrationPtr reg;
    QMetaObject::Connection connection;
    {
        std::lock_guard lock(d->mutex);
        reg = d->unlinkLocked(token, &connection);
    }
    if (connection)
        QObject::disconnect(connection);
    if (reg)
        reg->markRemovedAndWait();
}

void NotificationCenter::removeObservers(QObject* owner)
{
    if (owner)
        d->removeOwner(owner, false);
}

void NotificationCenter::post(const QString& name, std::optional<QVariantMap> userInfo)
{
    std::vector<RegistrationPtr> targets;
    {
        std::lock_guard lock(d->mutex);
        auto it = d->byName.find(name);
        if (it == d->byName.end())
            return;
        targets = it->second; // observers added from now on miss this post
    }
    const Notification note{name, std::move(userInfo)};
    for (const RegistrationPtr& reg : targets) {
        if (!reg->beginCall())
            continue;
        struct End {
            Registration& r;
            ~End() { r.endCall(); }
        } end{*reg};
        reg->observer(note);
    }
}
