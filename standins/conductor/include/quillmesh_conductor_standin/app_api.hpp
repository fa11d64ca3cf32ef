#pragma once
// The messages of an app interface: the UI's two requests, app_info and call_zome, and the
// answers. Both are maps {"type": tag, "data": payload}, carried as the data of wire requests
// and responses.

#include <optional>
#include <string>

#include "quillmesh_conductor_api/app_interface.hpp"
#include "quillmesh_conductor_api/wire_error.hpp"
#include "quillmesh_conductor_standin/zome_call.hpp"
#include "quillmesh_serialized_bytes/serialized_bytes.hpp"

namespace quillmesh_conductor_standin {

namespace capi = quillmesh_conductor_api;

namespace app_request {
struct AppInfo {
  capi::InstalledAppId installed_app_id;
};
QM_DESCRIBE(AppInfo, record("AppInfo", field("installed_app_id", &AppInfo::installed_app_id)))
struct CallZome {
  ZomeCall call;
};
QM_DESCRIBE(CallZome, newtype("CallZome", &CallZome::call))
}  // namespace app_request

struct AppRequest : sb::Union<app_request::AppInfo, app_request::CallZome> {
  using Union::Union;
};
QM_DESCRIBE(AppRequest, one_of("AppRequest", "app_info", "call_zome").adjacent("type", "data"))

namespace app_response {
struct Error {
  capi::ExternalApiWireError error;
};
QM_DESCRIBE(Error, newtype("Error", &Error::error))
// The app, or nil when none is installed under the id.
struct AppInfo {
  std::optional<capi::AppInfo> info;
};
QM_DESCRIBE(AppInfo, newtype("AppInfo", &AppInfo::info))
// The function's result, MessagePack bytes.
struct ZomeCalled {
  ExternIO result;
};
QM_DESCRIBE(ZomeCalled, newtype("ZomeCalled", &ZomeCalled::result))
}  // namespace app_response

struct AppResponse : sb::Union<app_response::Error, app_response::AppInfo, app_response::ZomeCalled> {
  using Union::Union;
};
QM_DESCRIBE(AppResponse, one_of("AppResponse", "error", "app_info", "zome_called").adjacent("type", "data"))

}  // namespace quillmesh_conductor_standin
