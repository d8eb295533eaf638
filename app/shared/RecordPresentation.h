#pragma once

// The record labels live in the domain layer, where the documents reach them.
#include "domain/RecordLabels.h"
