// A module file that carries a version block and a default settings resource, loaded under
// several names to see how the support functions read a module's identity.
extern "C" __attribute__((visibility("default"))) int SupportTestModuleMarker() { return 1; }
