// Objects shared by every binary of the process. The platform's static libraries are linked
// into the executable and into each module it loads, so each binary has its own copy of their
// statics; state that must be one per process (a list of devices, say) lives here instead, in
// the one shared platform library.
#pragma once
#include <functional>
#include <memory>

namespace win32 {

// The object registered under name, made by make on first use (under a lock; make must not
// ask for another process object). Every caller with the same name gets the same object.
std::shared_ptr<void> ProcessObject(const char* name, const std::function<std::shared_ptr<void>()>& make);

template <class T>
std::shared_ptr<T> ProcessObjectAs(const char* name) {
  return std::static_pointer_cast<T>(ProcessObject(name, [] { return std::static_pointer_cast<void>(std::make_shared<T>()); }));
}

}  // namespace win32
