#pragma once
// Alt letters of a window's controls, for tests of keyboard use: every
// button that takes focus has one, and no letter serves two controls (one
// letter on two buttons only moves the focus between them).
#include <QAbstractButton>
#include <QKeySequence>
#include <QLabel>
#include <QMap>
#include <QStringList>
#include <QWidget>

namespace testutil {

struct AltLetters {
    QStringList withoutLetter;           // buttons that take focus but have no letter
    QMap<QChar, QStringList> byLetter;   // letter -> the controls showing it
    QStringList lettersTwice() const
    {
        QStringList out;
        for (auto it = byLetter.constBegin(); it != byLetter.constEnd(); ++it)
            if (it->size() > 1)
                out << QString(it.key()) + QStringLiteral(": ") + it->join(QStringLiteral(", "));
        return out;
    }
};

inline QChar altLetterOf(const QString& text)
{
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i) != QLatin1Char('&'))
            continue;
        if (text.at(i + 1) != QLatin1Char('&'))
            return text.at(i + 1).toLower();
        ++i; // "&&" shows one ampersand
    }
    return QChar();
}

// The letters of the buttons and buddy labels inside `root`, with `titles`
// (tab titles, say) that share the window's letters.
inline AltLetters altLetters(const QWidget* root, const QStringList& titles = {})
{
    AltLetters out;
    for (const QString& title : titles)
        if (const QChar letter = altLetterOf(title); !letter.isNull())
            out.byLetter[letter] << title;
    for (const QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
        const QString name = button->objectName().isEmpty() ? button->text() : button->objectName();
        const QChar letter = altLetterOf(button->text());
        if (!letter.isNull())
            out.byLetter[letter] << name;
        else if (button->focusPolicy() != Qt::NoFocus && !button->text().isEmpty())
            out.withoutLetter << name;
    }
    for (const QLabel* label : root->findChildren<QLabel*>())
        if (label->buddy())
            if (const QChar letter = altLetterOf(label->text()); !letter.isNull())
                out.byLetter[letter] << label->text();
    return out;
}

} // namespace testutil
