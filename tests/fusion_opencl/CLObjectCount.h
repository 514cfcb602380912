// Live OpenCL objects made through the OpenCL entry points of this test program. The program
// defines the create and release functions the engine calls; each counts and forwards to the
// ICD loader's own, so the counts are exact and need no help from the runtime.
#pragma once

namespace cltest {

enum CLObjectKind { kContexts, kQueues, kPrograms, kKernels, kBuffers, kKindCount };

// Objects made and not yet released, of one kind.
long LiveCLObjects(CLObjectKind kind);

}  // namespace cltest
