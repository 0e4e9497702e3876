#pragma once
// Switches of the network layer's diagnostic lines, read at every use.

#include <QtGlobal>

namespace vorn::network {

inline bool debug_sync_enabled()
{
    return qEnvironmentVariableIsSet("VORN_DEBUG_SYNC");
}

inline bool profile_sync_enabled()
{
    return qEnvironmentVariableIsSet("VORN_PROFILE_SYNC") || debug_sync_enabled();
}

} // namespace vorn::network
