// The calling thread's receiver of tool runs, set and restored by scopes.
#include "writing/ToolGroupScope.h"

namespace emberd {

namespace {

thread_local ToolGroupSink* currentSink = nullptr;

}  // namespace

ToolGroupScope::ToolGroupScope(ToolGroupSink* sink) : previous_(currentSink) { currentSink = sink; }

ToolGroupScope::~ToolGroupScope() { currentSink = previous_; }

ToolGroupSink* ToolGroupScope::current() { return currentSink; }

}  // namespace emberd
