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

} // namespace tollin
