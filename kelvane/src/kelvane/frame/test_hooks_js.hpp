// Switches that only the test module's build of the frame has (KELVANE_TEST_HOOKS), to
// reach paths the host never takes on its own. Not compiled into the addon.
// JavaScript thread.
#pragma once

#ifndef KELVANE_TEST_HOOKS
#error "test hooks exist only in the test module"
#endif

namespace kelvane::js::testing {

// Act as if the host refused external ArrayBuffers (NoExternalBuffersAllowed).
inline bool refuse_external_buffers = false;

}  // namespace kelvane::js::testing
