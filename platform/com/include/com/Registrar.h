// The registrar: runs a registration script (the .rgs syntax of COM servers) against the
// registry, to register or to unregister.
//
//   HKCR
//   {
//     NoRemove CLSID
//     {
//       ForceRemove {3C1E7A52-9B0D-4F6E-A2C8-5D7140B9E3F1} = s 'Mft0 Class'
//       {
//         InprocServer32 = s '%MODULE%'
//         {
//           val ThreadingModel = s 'Both'
//         }
//       }
//     }
//   }
//
// Root keys: HKCR, HKCU, HKLM, HKU (or their long names). Tokens are separated by white space;
// names and data may be quoted with ' (a doubled '' stands for one). A key may carry a default
// value (= type data) and a body in braces; "val name = type data" sets a named value.
// Types: s (REG_SZ), e (REG_EXPAND_SZ), d (REG_DWORD, decimal or 0x hex), b (REG_BINARY, hex
// digits), m (REG_MULTI_SZ, strings separated by \0).
// Key attributes:
//   NoRemove    never deleted when unregistering (its body is still unregistered);
//   ForceRemove deleted with its whole tree before registering, and when unregistering;
//   Delete      deleted with its whole tree when registering; nothing when unregistering.
// A key without attribute is created when registering; when unregistering, its body and the
// values the script gave it are removed, and the key itself goes once nothing else is in it.
// A value with NoRemove before "val" stays when unregistering.
//
// %NAME% is replaced by the replacement of that name (names without regard to case); %% is a
// single %. Replacement happens inside the parsed tokens, so a replacement text may hold quotes,
// braces or blanks (a module path with a ' in it) without changing the script's structure.
//
// The whole script is parsed before anything is written: a syntax error or an unknown
// replacement writes nothing and gives DISP_E_EXCEPTION with a trace line naming the line.
// A registry failure while registering removes again what the script registers (unregister over
// the same script) and gives the failure as HRESULT_FROM_WIN32.
#pragma once
#include <map>
#include <string>

#include <oleauto.h>

constexpr HRESULT DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009u);

namespace com {

using RegistrarReplacements = std::map<std::string, std::string>;

HRESULT RegistrarRun(const char* script, const RegistrarReplacements& replacements, bool registering);

// Runs the module's resource "REGISTRY" `id` (text, an optional UTF-8 byte-order mark is
// skipped); a module without it gives HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND).
HRESULT RegistrarRunResource(HMODULE module, int id, const RegistrarReplacements& replacements, bool registering);

}  // namespace com
