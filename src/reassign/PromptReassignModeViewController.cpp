#include "reassign/PromptReassignModeViewController.h"

#include "core/CommandNotifications.h"
#include "core/Constants.h"
#include "platform/MainThread.h"
#include "platform/DispatchQueue.h"
#include "platform/LogLine.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "reassign/Loudspeaker.h"
#include "reassign/ReassignTimings.h"

#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QThread>
#include <QVBoxLayout>

namespace {

void logPromptEntry(const QString& function)
{
    LogLine::writeFor(PromptReassignModeViewController::cClassName, function, QStringLiteral("...."));
}

QString printed(const QVariantMap& map)
{
    return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact));
}

} // namespace

PromptReassignModeViewController::PromptReassignModeViewController(QWidget* parent) : QDialog(parent)
{
    logPromptEntry(QStringLiteral("awakeFromNib()"));
    setObjectName(QStringLiteral("PromptReassignModeViewController"));
    setWindowTitle(QStringLiteral("Reassign mode"));
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 18);
    layout->setSpacing(14);
    auto* question = new QLabel(QStringLiteral("How should these photos get their code?"), this);
    QFont font = question->font();
    font.setBold(true);
    question->setFont(font);
    layout->addWidget(question);

    auto* row = new QHBoxLayout;
    auto addButton = [this, row](const QString& title, const QString& name, int tag) {
        auto* button = new QPushButton(title, this);
        button->setObjectName(name);
        button->setProperty(cTagProperty, tag);
        button->setAutoDefault(false);
        button->setMinimumHeight(36);
        connect(button, &QPushButton::clicked, this, [this, button] { ibDoButton(button); });
        row->addWidget(button);
        return button;
    };
    addButton(QStringLiteral("&Type or scan the code"), QStringLiteral("manualModeButton"), 200);
    addButton(QStringLiteral("&Read the code from each card photo"), QStringLiteral("automaticModeButton"), 202);
    layout->addLayout(row);
}

void PromptReassignModeViewController::showEvent(QShowEvent* event)
{
    if (!appeared_ && !event->spontaneous()) {
        appeared_ = true;
        viewWillAppear();
    }
    QDialog::showEvent(event);
}

void PromptReassignModeViewController::viewWillAppear()
{
    logPromptEntry(QStringLiteral("viewWillAppear()"));
}

void PromptReassignModeViewController::ibDoButton(QObject* sender)
{
    logPromptEntry(QStringLiteral("ibDoButton"));
    const int tag = sender ? sender->property(cTagProperty).toInt() : 0;
    if (tag != ReassignModeExt::rawValue(ReassignMode::defaultmode) &&
        tag != ReassignModeExt::rawValue(ReassignMode::mode202)) {
        Loudspeaker::current()->beep();
        return;
    }
    UserDefaults::standard().setInteger(cPrefRadioSet1SelectedTag, tag);
    close();

    DispatchQueue::global(DispatchQoS::UserInitiated)->async([] {
        QThread::msleep(ReassignTimings::promptRepostDelayMs);
        onMainQueue([] {
            const QVariant parked = UserDefaults::standard().objectForKey(PrefKey::prefLastUserInfo);
            if (!parked.isValid())
                return;
            if (parked.typeId() != QMetaType::QVariantMap) {
                logPromptEntry(QStringLiteral("ibDoButton"));
                LogLine::write(QStringLiteral("userinfo here is not a dictionary - nothing posted"));
                return;
            }
            const QVariantMap info = parked.toMap();
            LogLine::write(QStringLiteral("userinfo here is: ") + printed(info));
            NotificationCenter::defaultCenter().post(CommandName::myCustomId, info);
        });
    });
}
