#pragma once

#include <utility>

namespace tollin {

// The one setter of the models' observed properties: stores the value and emits the property's
// change signal only when the value differs, so that views showing it are not drawn again for
// nothing. Returns whether it changed, so a setter can then fire the signals of derived values.
template <typename Owner, typename T, typename Value>
bool setIfChanged(Owner* owner, T& member, Value&& value, void (Owner::*changed)())
{
    if (member == value)
        return false;
    member = std::forward<Value>(value);
    (owner->*changed)();
    return true;
}

} // namespace tollin
