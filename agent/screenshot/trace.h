// The capture's debug trace. The delivered agent discards every line; the
// calls stay so that the messages are checked against their arguments.
#pragma once

namespace zym {

[[gnu::format(printf, 1, 2)]] inline void ScreenshotTrace(const char*, ...) {}

}  // namespace zym
