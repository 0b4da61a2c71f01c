#pragma once
// Binds window controls to preference keys in both directions: a change of
// the control writes the key, and a change of the key (by any component, on
// any thread) shows in the control on the main queue. The control shows the
// stored value as soon as it is bound. An optional action runs after the
// control has written its key.
//
// The binding lives as long as its control: the key's observer is removed
// when the control is destroyed.
#include <QString>

#include <functional>

class QAbstractButton;
class QButtonGroup;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QWidget;

namespace PreferenceBinding {

using Action = std::function<void()>;

// A check box (or any checkable button) on a Boolean key.
void bindCheckBox(QAbstractButton* box, const QString& key, Action after = {});
// A text field on a text key; written when editing finishes. A key that holds
// no text shows as an empty field.
void bindLineEdit(QLineEdit* field, const QString& key, Action after = {});
// A text shown, never written (an example, a folder path).
void bindLabel(QLabel* label, const QString& key, const QString& whenAbsent = QString());
// A pop-up menu on an integer key: each item carries its tag as item data.
// A stored value that no item carries shows no selection.
void bindPopUpTag(QComboBox* popUp, const QString& key, Action after = {});
// A pop-up menu on an integer key holding the chosen item's position.
void bindPopUpIndex(QComboBox* popUp, const QString& key, Action after = {});
// A radio group on an integer key: each button's id in the group is the value
// it stands for. A stored value that no button stands for shows none on.
void bindRadioGroup(QButtonGroup* group, const QString& key, Action after = {});
// Number fields on an integer or a real key. Only a value the user entered is
// written; a stored value outside the field's range or finer than its
// decimals shows as near as the field allows and stays as stored.
void bindSpinBox(QSpinBox* box, const QString& key, Action after = {});
void bindDoubleSpinBox(QDoubleSpinBox* box, const QString& key, Action after = {});
// A control enabled while a Boolean key is on (or off, with `whenOff`).
void bindEnabled(QWidget* widget, const QString& key, bool whenOff = false);

} // namespace PreferenceBinding
