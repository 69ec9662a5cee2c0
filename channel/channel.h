// The command channel: pass-through and ASPI paths, chosen by the channel mode.
#pragma once

#include <cstdint>

#include "platform/host.h"

namespace trennic::channel {

using platform::Handle;

enum class Mode : uint8_t { None = 0, Aspi = 1, PassThrough = 2 };

// Sends one request on the path of the current mode; true when delivered.
bool SubmitRequest(Handle h, ScsiRequest& request);

Mode ChannelMode();
void SetChannelMode(Mode mode);

// The version flags set while the mode is decided (read by the ASPI scan).
bool IsWindows98();
bool IsWindowsMe();
// The low byte of the manager's support info; 0 without a manager.
uint8_t AspiAdapterCount();

// Decides the mode from the host's version record and, in ASPI mode, loads
// the manager. Returns 1 in ASPI mode, else 0.
int LoadChannel();
int UnloadChannel();

// Back to the state of a fresh process (tests).
void ResetChannelForTesting();

}  // namespace trennic::channel
