// The screenshot agent's process-wide device state, as the rest of the
// agent reaches it.
#pragma once

namespace zym {

// Drops the capture's worker and with it every device object and the
// references the agent holds on the device and its context, as the
// device's shutdown event does: at the library's unload, so that nothing
// of a device outlives the plug-in. Any thread; takes the render lock.
void ReleaseGraphicsDevice();

}  // namespace zym
