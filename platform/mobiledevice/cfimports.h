#pragma once

#include "devicelinkapi.h"

// The stand-in CoreFoundation beside this library, linked directly.
#define MD_IMPORT_FUNCTION(result, name, parameters) extern "C" result name parameters;
#define MD_IMPORT_VARIABLE(type, name) extern "C" type const name;
DEVICELINK_CF_FUNCTIONS(MD_IMPORT_FUNCTION)
DEVICELINK_CF_VARIABLES(MD_IMPORT_VARIABLE)
