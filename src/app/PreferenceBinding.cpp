#include "app/PreferenceBinding.h"

#include "platform/DispatchQueue.h"
#include "platform/MainThread.h"
#include "platform/UserDefaults.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSignalBlocker>
#include <QSpinBox>

namespace {

// Shows the key's value in the control now and after every change of the key.
// `show` runs on the main thread with the control's signals blocked, so
// showing a value never writes it back.
template <typename Control>
void observe(Control* control, const QString& key, std::function<void(Control*, const QVariant&)> show)
{
    const auto showNow = [show](Control* c, const QVariant& value) {
        const QSignalBlocker block(c);
        show(c, value);
    };
    showNow(control, UserDefaults::standard().objectForKey(key));
    QPointer<Control> guard(control);
    const UserDefaults::Token token = UserDefaults::standard().addObserver(
        key,
        [guard, key, showNow](const QString&, const QVariant&, const QVariant&) {
            onMainQueue(guard, [guard, key, showNow] {
                // The value at the moment of showing, so a late block never
                // shows an older value than an earlier one.
                showNow(guard.data(), UserDefaults::standard().objectForKey(key));
            });
        },
        control);
    QObject::connect(control, &QObject::destroyed, [token] { UserDefaults::standard().removeObserver(token); });
}

void run(const PreferenceBinding::Action& after)
{
    if (after)
        after();
}

QString text(const QVariant& value)
{
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

qint64 integer(const QVariant& value, bool* ok)
{
    return value.isValid() ? value.toLongLong(ok) : (*ok = false, 0);
}

} // namespace

void PreferenceBinding::bindCheckBox(QAbstractButton* box, const QString& key, Action after)
{
    box->setCheckable(true);
    observe<QAbstractButton>(box, key, [](QAbstractButton* b, const QVariant& v) { b->setChecked(v.toBool()); });
    QObject::connect(box, &QAbstractButton::toggled, box, [key, after](bool on) {
        UserDefaults::standard().setBool(key, on);
        run(after);
    });
}

void PreferenceBinding::bindLineEdit(QLineEdit* field, const QString& key, Action after)
{
    observe<QLineEdit>(field, key, [](QLineEdit* f, const QVariant& v) {
        if (f->text() != text(v))
            f->setText(text(v));
    });
    QObject::connect(field, &QLineEdit::editingFinished, field, [field, key, after] {
        const QVariant stored = UserDefaults::standard().objectForKey(key);
        if (stored.typeId() == QMetaType::QString && stored.toString() == field->text())
            return;
        UserDefaults::standard().setString(key, field->text());
        run(after);
    });
}

void PreferenceBinding::bindLabel(QLabel* label, const QString& key, const QString& whenAbsent)
{
    observe<QLabel>(label, key, [whenAbsent](QLabel* l, const QVariant& v) {
        const QString shown = v.typeId() == QMetaType::QString ? v.toString() : whenAbsent;
        l->setText(shown);
    });
}

void PreferenceBinding::bindPopUpTag(QComboBox* popUp, const QString& key, Action after)
{
    observe<QComboBox>(popUp, key, [](QComboBox* p, const QVariant& v) {
        bool ok = false;
        const qint64 tag = integer(v, &ok);
        p->setCurrentIndex(ok ? p->findData(tag) : -1);
    });
    QObject::connect(popUp, &QComboBox::activated, popUp, [popUp, key, after](int index) {
        UserDefaults::standard().setInteger(key, popUp->itemData(index).toLongLong());
        run(after);
    });
}

void PreferenceBinding::bindPopUpIndex(QComboBox* popUp, const QString& key, Action after)
{
    observe<QComboBox>(popUp, key, [](QComboBox* p, const QVariant& v) {
        bool ok = false;
        const qint64 index = integer(v, &ok);
        p->setCurrentIndex(ok && index >= 0 && index < p->count() ? static_cast<int>(index) : -1);
    });
    QObject::connect(popUp, &QComboBox::activated, popUp, [key, after](int index) {
        UserDefaults::standard().setInteger(key, index);
        run(after);
    });
}

void PreferenceBinding::bindRadioGroup(QButtonGroup* group, const QString& key, Action after)
{
    group->setExclusive(true);
    observe<QButtonGroup>(group, key, [](QButtonGroup* g, const QVariant& v) {
        bool ok = false;
        const qint64 value = integer(v, &ok);
        QAbstractButton* on = ok ? g->button(static_cast<int>(value)) : nullptr;
        if (on) {
            on->setChecked(true);
            return;
        }
        // No button stands for the value: show none on.
        g->setExclusive(false);
        for (QAbstractButton* b : g->buttons())
            b->setChecked(false);
        g->setExclusive(true);
    });
    QObject::connect(group, &QButtonGroup::idClicked, group, [key, after](int id) {
        UserDefaults::standard().setInteger(key, id);
        run(after);
    });
}

namespace {

// Set while the user has changed a number field since a value was shown in it.
constexpr char kEditedProperty[] = "pwEditedByUser";

// A number field shows the stored value as near as its range and decimals
// allow, but writes only what the user typed or stepped to: showing a value
// never writes it, so a stored value the field cannot show exactly stays as
// stored until the user enters a new one.
template <typename Box> void watchEdits(Box* box)
{
    box->setProperty(kEditedProperty, false);
    QObject::connect(box, &Box::valueChanged, box, [box] { box->setProperty(kEditedProperty, true); });
}

bool takeEdit(QAbstractSpinBox* box)
{
    const bool edited = box->property(kEditedProperty).toBool();
    box->setProperty(kEditedProperty, false);
    return edited;
}

} // namespace

void PreferenceBinding::bindSpinBox(QSpinBox* box, const QString& key, Action after)
{
    watchEdits(box);
    observe<QSpinBox>(box, key, [](QSpinBox* b, const QVariant& v) {
        bool ok = false;
        const qint64 value = integer(v, &ok);
        b->setValue(static_cast<int>(std::clamp<qint64>(ok ? value : 0, b->minimum(), b->maximum())));
        b->setProperty(kEditedProperty, false);
    });
    QObject::connect(box, &QSpinBox::editingFinished, box, [box, key, after] {
        if (!takeEdit(box))
            return;
        if (UserDefaults::standard().integerForKey(key) == box->value()
            && UserDefaults::standard().objectForKey(key).isValid())
            return;
        UserDefaults::standard().setInteger(key, box->value());
        run(after);
    });
}

void PreferenceBinding::bindDoubleSpinBox(QDoubleSpinBox* box, const QString& key, Action after)
{
    watchEdits(box);
    observe<QDoubleSpinBox>(box, key, [](QDoubleSpinBox* b, const QVariant& v) {
        bool ok = false;
        const double value = v.isValid() ? v.toDouble(&ok) : 0.0;
        b->setValue(ok && std::isfinite(value) ? value : 0.0); // the box keeps it within its range
        b->setProperty(kEditedProperty, false);
    });
    QObject::connect(box, &QDoubleSpinBox::editingFinished, box, [box, key, after] {
        if (!takeEdit(box))
            return;
        if (UserDefaults::standard().objectForKey(key).isValid()
            && UserDefaults::standard().doubleForKey(key) == box->value())
            return;
        UserDefaults::standard().setDouble(key, box->value());
        run(after);
    });
}

void PreferenceBinding::bindEnabled(QWidget* widget, const QString& key, bool whenOff)
{
    observe<QWidget>(widget, key, [whenOff](QWidget* w, const QVariant& v) { w->setEnabled(v.toBool() != whenOff); });
}
