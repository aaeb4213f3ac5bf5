#pragma once

#include <QString>

namespace tollin {

// A button's or menu item's text as it stands. Qt reads an "&" there as marking the next letter
// as the item's key (the "&" hidden; Alt and the letter, or the letter alone in an open menu,
// press it): text that comes from elsewhere (an agent, a person's names, the settings catalogue)
// has each "&" doubled, so that it is only shown.
inline QString actionText(QString text)
{
    return text.replace(u'&', QStringLiteral("&&"));
}

// What a button's or menu item's text reads as, for a style that draws the text itself: each
// doubled "&" shown once, and a single "&" (which marks the item's key, not underlined here)
// left out.
inline QString shownText(const QString& text)
{
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'&')
            shown += text[i];
        else if (i + 1 < text.size() && text[i + 1] == u'&')
            shown += text[++i];
    }
    return shown;
}

} // namespace tollin
