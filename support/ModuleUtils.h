// The module's own identity and resources: its instance handle, base name, version text, and
// the writing of an embedded resource to a file.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

// The module instance handle. DllMain records the handle it is given; until then (and in a
// program that links this library directly) it is the module that holds this code.
HINSTANCE GetModuleInstance();
void SetModuleInstance(HINSTANCE instance);

// The module's file name without folder and extension ("Lumetra").
std::string GetModuleBaseName();
// "V a.b.c.d" from the file version of the module file at path; empty when it has none.
std::string GetFileVersionString(const char* path);
// Base name, a blank, and the version text of the module file.
std::string GetModuleDescription();

// Writes the module's resource (type name, numeric id) to the target path. Writes nothing when
// the resource is missing or empty or the target cannot be created; a target that could not be
// written whole is removed again, so callers can test it with FileExists.
void ExtractResourceToFile(std::string target, uint16_t id, std::string type);
