/*
 * Converts each request struct to the dictionary a notification carries, and back again. The small
 * helpers at the top fix how text, optional text and yes flags are represented, and the struct
 * methods combine them. The two directions of a struct must change together, since a key written
 * by one and not read by the other is lost silently. Photo lists pass through as plain variants,
 * without a look at their contents.
 */
#include "core/WindowRequests.h"

#include "core/CommandNotifications.h"

namespace {

// Tests the type instead of converting, so a number 5 is not read as "5". A missing key gives an
// invalid variant and ends up as none as well, whereas an empty string that was stored is still
// returned as a value.
std::optional<QString> requestText(const QVariantMap& info, const QString& key)
{
    const QVariant v = info.value(key);
    if (v.typeId() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}

QString requestTextOrEmpty(const QVariantMap& info, const QString& key) { return requestText(info, key).value_or(QString()); }

// Leaves the key out when there is no value, so that reading it back gives none and not an empty
// string.
void insertRequestText(QVariantMap& info, const QString& key, const std::optional<QString>& value)
{
    if (value)
        info.insert(key, *value);
}

// The text is compared without regard to case, so "YES" counts. A boolean true does not: it is no
// string, is read as empty text and gives false.
bool requestSaysYes(const QVariantMap& info, const QString& key)
{
    return requestTextOrEmpty(info, key).compare(QStringLiteral("yes"), Qt::CaseInsensitive) == 0;
}

} // namespace

QVariantMap CommandRequest::toUserInfo() const { return {{CommandKey::command, command}}; }

CommandRequest CommandRequest::fromUserInfo(const QVariantMap& info) { return {requestTextOrEmpty(info, CommandKey::command)}; }

QVariantMap TransferRequest::toUserInfo() const
{
    QVariantMap info;
    insertRequestText(info, CommandKey::command, command);
    insertRequestText(info, CommandKey::srcpath, srcPath);
    insertRequestText(info, CommandKey::destpath, destPath);
    insertRequestText(info, CommandKey::sheettoken, sheetToken);
    return info;
}

TransferRequest TransferRequest::fromUserInfo(const QVariantMap& info)
{
    TransferRequest request;
    // Replaces the struct's default: a dictionary without a command gives none here, not
    // "dosomething".
    request.command = requestText(info, CommandKey::command);
    request.srcPath = requestText(info, CommandKey::srcpath);
    request.destPath = requestText(info, CommandKey::destpath);
    request.sheetToken = requestText(info, CommandKey::sheettoken);
    return request;
}

QVariantMap PhotoListRequest::toUserInfo() const
{
    // The photos entry is written even when it holds the null value, so its key is present either
    // way.
    QVariantMap info{{CommandKey::command, command}, {CommandKey::fulSortedlUrlList, photos}};
    insertRequestText(info, CommandKey::sheettoken, sheetToken);
    return info;
}

PhotoListRequest PhotoListRequest::fromUserInfo(const QVariantMap& info)
{
    PhotoListRequest request;
    request.command = requestTextOrEmpty(info, CommandKey::command);
    // Taken over with whatever type it has. A missing entry becomes an invalid variant, so whoever
    // uses the list has to check it.
    request.photos = info.value(CommandKey::fulSortedlUrlList);
    request.sheetToken = requestText(info, CommandKey::sheettoken);
    return request;
}

QVariantMap RefreshRequest::toUserInfo() const
{
    QVariantMap info{{CommandKey::command, command}};
    // A flag that is off is expressed by the missing key. The reader turns that into false, so the
    // round trip keeps both states.
    if (scrollToBottom)
        info.insert(CommandKey::scrolltobottom, QStringLiteral("yes"));
    if (autoCopyToMainFolder)
        info.insert(CommandKey::autocopytomainfolder, QStringLiteral("yes"));
    // An empty folder is left out, and the reader gives an empty string for the missing key, so
    // nothing is lost.
    if (!sourceFolder.isEmpty())
        info.insert(CommandKey::srcpath, sourceFolder);
    return info;
}

RefreshRequest RefreshRequest::fromUserInfo(const QVariantMap& info)
{
    RefreshRequest request;
    request.command = requestTextOrEmpty(info, CommandKey::command);
    request.scrollToBottom = requestSaysYes(info, CommandKey::scrolltobottom);
    request.autoCopyToMainFolder = requestSaysYes(info, CommandKey::autocopytomainfolder);
    request.sourceFolder = requestTextOrEmpty(info, CommandKey::srcpath);
    return request;
}

QVariantMap ReloadRequest::toUserInfo() const
{
    QVariantMap info{{CommandKey::command, command}};
    if (!commandAfterDone.isEmpty())
        info.insert(CommandKey::commandafterdone, commandAfterDone);
    return info;
}

ReloadRequest ReloadRequest::fromUserInfo(const QVariantMap& info)
{
    // The values are matched to the members by position. Both are strings, so reordering the
    // members of the struct would swap them without a compile error.
    return {requestTextOrEmpty(info, CommandKey::command), requestTextOrEmpty(info, CommandKey::commandafterdone)};
}

QVariantMap SectionRequest::toUserInfo() const
{
    // These three keys are written even when their text is empty; just the last field is left out
    // in that case.
    QVariantMap info{{CommandKey::title, title}, {CommandKey::sectionid, sectionId}, {CommandKey::command, command}};
    if (!nothing.isEmpty())
        info.insert(CommandKey::nothing, nothing);
    return info;
}

SectionRequest SectionRequest::fromUserInfo(const QVariantMap& info)
{
    SectionRequest request;
    request.command = requestTextOrEmpty(info, CommandKey::command);
    request.sectionId = requestTextOrEmpty(info, CommandKey::sectionid);
    request.title = requestTextOrEmpty(info, CommandKey::title);
    request.nothing = requestTextOrEmpty(info, CommandKey::nothing);
    return request;
}

QVariantMap ReassignRequest::toUserInfo() const
{
    // Both lists are stored under their own keys even when null, so the reader can keep the photos
    // to change apart from the whole list.
    return {{CommandKey::command, command},
            {CommandKey::urlstochange, photosToChange},
            {CommandKey::fulSortedlUrlList, allPhotos}};
}

ReassignRequest ReassignRequest::fromUserInfo(const QVariantMap& info)
{
    ReassignRequest request;
    request.command = info.value(CommandKey::command).toString();
    request.photosToChange = info.value(CommandKey::urlstochange);
    request.allPhotos = info.value(CommandKey::fulSortedlUrlList);
    return request;
}
