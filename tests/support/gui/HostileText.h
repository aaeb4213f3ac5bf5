#pragma once

#include <QLabel>
#include <QString>
#include <QTextDocument>
#include <QToolTip>

#include <cstddef>
#include <string>
#include <vector>

namespace tollin::test {

// Names from outside (a project, a branch, a paper title, an agent's text) that a view reading
// rich text would turn into markup: a leading tag, an image, an entity, a lone "<", and a tag
// between an ampersand and a "<"; plain text shows each as written.
inline const std::vector<QString>& hostileNames()
{
    static const std::vector<QString> names{
        QStringLiteral("<h1>big</h1> plan"),
        QStringLiteral("<img src=\"/tmp/hostile.png\">notes"),
        QStringLiteral("a &lt;b&gt; c"),
        QStringLiteral("a<b"),
        QStringLiteral("R&D <b>bold</b> 1 < 2"),
    };
    return names;
}

// `count` words in a row, a text as long as the paper service may send as one title or name (its
// answers are read up to 32 MB) when the count runs to millions.
inline std::string repeatedWords(std::size_t count)
{
    std::string text;
    text.reserve(count * 7);
    for (std::size_t i = 0; i < count; ++i)
        text += "owlish ";
    return text;
}

// What a person reads in a label or a tooltip set to `text` in `format`: automatic text is read
// as rich text when it looks like markup, as the label and the tooltip both do.
inline QString shownText(const QString& text, Qt::TextFormat format = Qt::AutoText)
{
    if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(text)))
        return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

inline QString shownText(const QLabel& label)
{
    return shownText(label.text(), label.textFormat());
}

// The text of the tooltip on the screen, as the person reads it; empty when none is shown.
inline QString shownToolTip()
{
    return QToolTip::isVisible() ? shownText(QToolTip::text()) : QString();
}

} // namespace tollin::test
