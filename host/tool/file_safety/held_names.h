// The filter's FileExistsCallback for the files the tool writes: a name the
// tool made and writes (marked with HoldName) exists, whatever it now stands
// for on the disk; any other name is looked up.
#ifndef PCX_HOST_TOOL_HELD_NAMES_H
#define PCX_HOST_TOOL_HELD_NAMES_H

#include <cstdint>
#include <string>

namespace pcx::tool {

std::int32_t HeldFileExists(const char* name, std::int32_t* exists);
// Marks a name as existing, until ForgetName.
void HoldName(const std::string& name);
void ForgetName(const std::string& name);

}  // namespace pcx::tool

#endif  // PCX_HOST_TOOL_HELD_NAMES_H
