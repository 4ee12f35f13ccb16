// The key codes that the screen's key reads return, for the commands that look at keys.
#pragma once

#include "term/keys.h"
