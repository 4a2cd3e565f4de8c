#include "VeskUpdaterApplication.h"

START_JUCE_APPLICATION (VeskUpdaterApplication)
