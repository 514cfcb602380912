// Resources of module files for the COM library (type libraries, registrar scripts).
#pragma once
#include <string>

namespace com {
// The resource (type, id) of the module file at modulePath; the module is loaded for the look-up
// (for a module that is already loaded, as during its own registration, that only counts a
// reference) and released again.
bool ReadModuleResource(const char* modulePath, const char* type, int id, std::string& bytes);
}  // namespace com
