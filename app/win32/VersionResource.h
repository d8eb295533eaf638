#pragma once

#include <string>

namespace norvash::win32 {

// The product version text of the executable's version resource, in UTF-8
// ("1.0.64+64"); "" when it has none. Read from the first language and code
// page the resource lists.
std::string productVersion();
// The same of the file at `path`.
std::string productVersionOf(const std::wstring &path);

} // namespace norvash::win32
