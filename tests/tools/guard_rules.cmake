# Each scratch tree holds the guard, a frame built on it, a public header
# declaring `decls` and engine/x.cpp defining `defs`. The check must refuse a
# tree whose output is expected to match `expect` (it names the export), and
# pass one whose `expect` is "pass".
set(boundary [[
#pragma once
#include "trennic.h"
namespace trennic {
template <typename F>
uint32_t GuardStatus(uint32_t onFailure, F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return onFailure;
    }
}
}  // namespace trennic
]])
set(frame [[
#pragma once
#include "platform/boundary.h"
namespace trennic::secure {
template <typename F>
uint32_t InFrame(uint32_t onError, F&& work) noexcept {
    return GuardStatus(onError, [&] { return work(); });
}
}  // namespace trennic::secure
]])
# Declares a function but builds on no guard: not a frame.
set(plain_frame [[
#pragma once
namespace trennic::secure {
template <typename F>
uint32_t Plain(F&& work) { return work(); }
}  // namespace trennic::secure
]])

function(guard_tree name decls defs expect)
  set(root ${SCRATCH}/${name})
  file(REMOVE_RECURSE ${root})
  file(WRITE ${root}/platform/boundary.h "${boundary}")
  file(WRITE ${root}/secure/frame.h "${frame}")
  file(WRITE ${root}/secure/plain.h "${plain_frame}")
  file(WRITE ${root}/include/trennic.h
       "#define TRENNIC_API __attribute__((visibility(\"default\")))\n"
       "#ifdef __cplusplus\nextern \"C\" {\n#endif\n${decls}\n#ifdef __cplusplus\n}\n#endif\n")
  file(WRITE ${root}/engine/x.cpp "${defs}\n")
  execute_process(COMMAND ${PYTHON} ${CHECK} ${root} RESULT_VARIABLE rc OUTPUT_VARIABLE out)
  if(expect STREQUAL "pass")
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${name}: refused a guarded export:\n${out}")
    endif()
  elseif(rc EQUAL 0 OR NOT out MATCHES "${expect}")
    message(FATAL_ERROR "${name}: expected a refusal matching '${expect}' (rc ${rc}):\n${out}")
  endif()
endfunction()

guard_tree(unguarded
  [[TRENNIC_API uint32_t TN_Plain(void);]]
  [[uint32_t TN_Plain(void) { return 0; }]]
  "engine/x.cpp:1: TN_Plain does not run its body through the guard")
guard_tree(own_catch
  [[TRENNIC_API uint32_t TN_Catches(void);]]
  [[uint32_t TN_Catches(void) {
    return trennic::GuardStatus(1, [] {
        try { return 0u; } catch (...) { return 2u; }
    });
}]]
  "engine/x.cpp:1: TN_Catches catches for itself")
guard_tree(missing
  [[TRENNIC_API uint32_t TN_Present(void);
TRENNIC_API void TN_SetNothing(const char* szName);]]
  [[uint32_t TN_Present(void) { return trennic::GuardStatus(1, [] { return 0u; }); }]]
  "TN_SetNothing is exported but has no definition")
guard_tree(twice
  [[TRENNIC_API uint32_t TN_Twice(void);]]
  [[uint32_t TN_Twice(void) { return trennic::GuardStatus(1, [] { return 0u; }); }
uint32_t TN_Twice(void) { return trennic::GuardStatus(1, [] { return 0u; }); }]]
  "TN_Twice is defined 2 times")
guard_tree(work_after_guard
  [[TRENNIC_API uint32_t TN_After(char* szOut);]]
  [[uint32_t TN_After(char* szOut) {
    const uint32_t s = trennic::GuardStatus(1, [] { return 0u; });
    szOut[0] = 0;
    return s;
}]]
  "TN_After does not run its body through the guard")
guard_tree(unguarded_frame
  [[TRENNIC_API uint32_t TN_Plainly(void);]]
  [[#include "secure/plain.h"
uint32_t TN_Plainly(void) { return trennic::secure::Plain([] { return 0u; }); }]]
  "TN_Plainly does not run its body through the guard")
# Only the global function is the export; one of the same name in a
# namespace does not count.
guard_tree(namespaced_only
  [[TRENNIC_API uint32_t TN_Inner(void);]]
  [[namespace trennic { uint32_t TN_Inner(void) { return trennic::GuardStatus(1, [] { return 0u; }); } }]]
  "TN_Inner is exported but has no definition")
# Declarations over several lines, handles, setters, a frame, using-declarations
# before the call, and a comment or string that mentions catch.
guard_tree(guarded
  [[/* catch (...) in a comment */
TRENNIC_API TN_HANDLE_T TN_Open(const char* szPath,
                                 uint32_t dwShareMode);
TRENNIC_API void TN_SetLabel(const char* szLabel);
TRENNIC_API uint32_t TN_InFrame(void* hDevice);
TRENNIC_STATIC_ASSERT(sizeof(int) == 4, "int");]]
  [[#include "platform/boundary.h"
#include "secure/frame.h"
TN_HANDLE_T TN_Open(const char* szPath, uint32_t dwShareMode) {
    using namespace trennic;
    return GuardStatus(0, [&] { return szPath != nullptr ? dwShareMode : 0u; });
}
void TN_SetLabel(const char* szLabel) {
    trennic::GuardStatus(0, [&] { return szLabel == nullptr ? 1u : 0u; });  // "catch"
}
uint32_t TN_InFrame(void* hDevice) {
    return trennic::secure::InFrame(5, [&] { return hDevice != nullptr ? 0u : 6u; });
}]]
  pass)
