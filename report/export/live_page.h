// The live view's page: its own script and style, asking the server it came
// from (connect-src 'self') for the state.
#pragma once

#include <string>

namespace zym::report {

std::string LivePage();

}  // namespace zym::report
