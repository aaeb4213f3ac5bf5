#pragma once

#include "AssetCatalogue.h"

#include <QPalette>

namespace tollin {

// `palette` with the window and text colours of `appearance`, as the desktop's switch leaves the
// application's palette: the table tells the appearance from its window colour.
inline QPalette paletteIn(Appearance appearance, QPalette palette)
{
    const AssetCatalogue& catalogue = AssetCatalogue::application();
    for (const auto role : {QPalette::Window, QPalette::Base})
        palette.setColor(role, catalogue.resolvedColor("Paper", appearance));
    for (const auto role : {QPalette::WindowText, QPalette::Text})
        palette.setColor(role, catalogue.resolvedColor("Ink", appearance));
    return palette;
}

} // namespace tollin
