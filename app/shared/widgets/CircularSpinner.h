#pragma once

// The spinner is a design-kit piece now; its old place still finds it.
#include "ui/CircularSpinner.h"
