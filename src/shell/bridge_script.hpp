// The script injected into every page of the application's own scheme, in the top frame, before
// the page's scripts run. It defines window.pixmaron (invoke, listen, emit, shell, assetUrl).
#pragma once
#include <string>

namespace pixmaron::shell {
std::string bridge_script(const std::string& label, const std::string& token);
}
