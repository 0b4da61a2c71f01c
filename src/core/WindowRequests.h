#pragma once
// The requests that windows and components post to each other as command
// notifications (CommandNotifications.h), one struct each. A request still
// travels as the notification's dictionary under the same keys and values,
// so peers, tests and the stored last request read what they always did;
// posters build the dictionary from the struct and observers read it back
// into one, so a key is spelt only in this file's source.
//
// Reading is lenient, as the observers always were: an entry of another type
// than the one expected counts as missing.
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>

// A request that carries only its command ("openpref", "selectall",
// "loadnewcard", "autodecodeqrcodes").
struct CommandRequest {
    QString command;

    QVariantMap toUserInfo() const;
    static CommandRequest fromUserInfo(const QVariantMap& info);
};

// "mycopytomainfolder": the transfer of one folder's photos to the destination.
struct TransferRequest {
    std::optional<QString> command = QStringLiteral("dosomething");
    std::optional<QString> srcPath;
    std::optional<QString> destPath;
    // The transfer sheet the request is meant for (CommandKey::sheettoken).
    std::optional<QString> sheetToken;

    QVariantMap toUserInfo() const;
    static TransferRequest fromUserInfo(const QVariantMap& info);
};

// "doqrtest", "doqrtest3", "myAutoDecodeProcess3": a decode or card-code run
// over a list of photos.
struct PhotoListRequest {
    QString command = QStringLiteral("dosomething");
    // A list of file paths or URLs, or the null value where the folder model
    // has no list.
    QVariant photos;
    std::optional<QString> sheetToken;

    QVariantMap toUserInfo() const;
    static PhotoListRequest fromUserInfo(const QVariantMap& info);
};

// "myRefreshId": reload the browser; the unattended chain also scrolls to the
// end and finishes (moves the photos on).
struct RefreshRequest {
    QString command = QStringLiteral("refresh");
    bool scrollToBottom = false;
    bool autoCopyToMainFolder = false;
    // The folder whose photos were just coded (the hot-folder chain's source
    // folder at the time of its pass); empty when the request names none.
    QString sourceFolder;

    QVariantMap toUserInfo() const;
    static RefreshRequest fromUserInfo(const QVariantMap& info);
};

// "myRefreshIdDecodeLoop": reload the folder, then maybe a card-code run.
struct ReloadRequest {
    QString command;
    // "doqrtest3" for a card-code run after the reload.
    QString commandAfterDone;

    QVariantMap toUserInfo() const;
    static ReloadRequest fromUserInfo(const QVariantMap& info);
};

// "myCustomId0" / "myCustomId": a section header's button.
struct SectionRequest {
    QString command = QStringLiteral("dosomething");
    QString sectionId;
    QString title;
    QString nothing;

    QVariantMap toUserInfo() const;
    static SectionRequest fromUserInfo(const QVariantMap& info);
};

// "myReassignId": the reassign sheet opens for the photos to change.
struct ReassignRequest {
    QString command = QStringLiteral("dosomething");
    QVariant photosToChange; // a list of paths or URLs
    QVariant allPhotos;      // a list, or the null value where the folder model has none

    QVariantMap toUserInfo() const;
    static ReassignRequest fromUserInfo(const QVariantMap& info);
};
