#pragma once
// Named notifications with an optional dictionary, delivered synchronously on
// the posting thread to every observer of that name.
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <optional>

struct Notification {
    QString name;
    std::optional<QVariantMap> userInfo; // absent when posted without a dictionary
};

class NotificationCenter {
public:
    using Observer = std::function<void(const Notification&)>;
    using Token = std::uint64_t;

    static NotificationCenter& defaultCenter();

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // Adds an observer of `name`. When `owner` is given, the observer is
    // dropped when that object is destroyed. Any thread.
    Token addObserver(const QString& name, Observer observer, QObject* owner = nullptr);
    // Safe while a post is being delivered, also from inside an observer:
    // once this returns, the observer is not called again. A call of it that is
    // under way on another thread is waited for; one on the calling thread
    // (the observer removing itself) is not.
    void removeObserver(Token token);
    void removeObservers(QObject* owner);

    void post(const QString& name, std::optional<QVariantMap> userInfo = std::nullopt);

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};
