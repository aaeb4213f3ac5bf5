#pragma once

#include "Motion.h"

namespace tollin::test {

// Motion is the application's one switch: every test leaves it as it found it.
struct MotionReset {
    ~MotionReset()
    {
        Motion::shared().setReduced(false);
        Motion::shared().setFrozen(false);
    }
};

} // namespace tollin::test
