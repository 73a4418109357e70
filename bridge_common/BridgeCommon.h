#pragma once

// Shared by the plug-in's loopback server and glimmerhain-bridge: the product folder,
// the registration files, the line framing, the one JSON writer for the wire, and the
// small security helpers. juce_core only. Include the one header a file needs, or this one.

#include "bridge_common/Limits.h"
#include "bridge_common/PrivateFiles.h"
#include "bridge_common/Registration.h"
#include "bridge_common/LineFraming.h"
#include "bridge_common/Json.h"
#include "bridge_common/Secrets.h"
