// The three kinds of line of the title-adapter audit file: the event line of a
// committed transaction, the line of a checkpoint restore and the end line.
// Each is one JSON object without white space and without its line feed.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "diagnostics/checkpoint_origin.hpp"
#include "diagnostics/title_adapter_context.hpp"
#include "diagnostics/title_adapter_spec.hpp"

namespace kov {

class TitleAdapterRuntime;

namespace detail {

// `state_before` is the runtime's state ahead of the transaction; the edits
// and the state after are those the handler left in `impl`.
std::string title_event_line(const TitleAdapterRuntime& runtime, const TitleAdapterContext::Impl& impl,
                             std::span<const std::uint8_t> state_before, bool changed);

}  // namespace detail

// `restored` is a copy of the live runtime into which the checkpoint's adapter
// blob has been committed.
// `origin` describes the restored machine.
std::string title_audit_checkpoint_line(const CheckpointOrigin& origin, const TitleAdapterRuntime& restored);
// `complete`: the run loop recorded no fault.
std::string title_audit_end_line(bool complete, const TitleAdapterRuntime& runtime);

}  // namespace kov
