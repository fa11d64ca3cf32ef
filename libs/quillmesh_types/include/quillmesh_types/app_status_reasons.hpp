#pragma once
// Why the conductor reports an installed app as paused or disabled. Both are one-entry maps from
// the reason's wire name to its text (nil for a reason without one).

#include <string>

#include "quillmesh_serialized_bytes/codec.hpp"

namespace quillmesh_types {

namespace sb = quillmesh_serialized_bytes;

// The error that paused or disabled the app.
struct ReasonError {
  std::string error;
  friend bool operator==(const ReasonError&, const ReasonError&) = default;
};
QM_DESCRIBE(ReasonError, newtype("Error", &ReasonError::error))

struct NeverStarted {
  friend bool operator==(NeverStarted, NeverStarted) = default;
};
QM_DESCRIBE(NeverStarted, unit("NeverStarted"))

struct ByUser {
  friend bool operator==(ByUser, ByUser) = default;
};
QM_DESCRIBE(ByUser, unit("User"))

// `PausedAppReason`: Error(text).
struct PausedAppReason : sb::Union<ReasonError> {
  using Union::Union;
};
QM_DESCRIBE(PausedAppReason, one_of("PausedAppReason", "error"))

// `DisabledAppReason`: NeverStarted, User or Error(text).
struct DisabledAppReason : sb::Union<NeverStarted, ByUser, ReasonError> {
  using Union::Union;
};
QM_DESCRIBE(DisabledAppReason, one_of("DisabledAppReason", "never_started", "user", "error"))

}  // namespace quillmesh_types
