#pragma once

namespace tollin {

// Puts the application into the Fusion style with its own light or dark palette. Declared apart
// from Palette.h so that the appearance controller, whose class shares its name with the
// catalogue's light-or-dark enumeration, can take it as its palette hook.
void applyApplicationPalette(bool dark);

} // namespace tollin
