#pragma once

// The pictures of the conversation views are written like those of the shared widgets.
#include "../ui/Grabs.h"
