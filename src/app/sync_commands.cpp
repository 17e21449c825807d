/*
 * Puts device sync on the command table and gives two of its result types their JSON form. The
 * to_json overloads stand in device_sync, the namespace of those types, so that argument-dependent
 * lookup finds them.
 */
#include "app/commands.h"
#include "sync/sync.h"

namespace device_sync {

void to_json(shell::Json& j, const PairingCode& code) {
  j = shell::Json::object();
  j["pin"] = code.pin;
  j["windowSecs"] = code.window_secs;
}

// The keys are the caller's camelCase names, not the C++ ones: endpoint_id goes out as
// "endpointId", the same key sync_forget_device takes its argument under.
void to_json(shell::Json& j, const PairedDevice& device) {
  j = shell::Json::object();
  j["endpointId"] = device.endpoint_id;
  j["label"] = device.label;
  j["pairedAt"] = device.paired_at;
  j["lastSeenAt"] = device.last_seen_at;
}

}  // namespace device_sync

namespace app {

using device_sync::SyncService;

// clang-format off
void register_sync_commands(shell::CommandTable& table) {
  table.slow("sync_serve", &device_sync::sync_serve, state<SyncService>("state"));
  table.slow("sync_ticket", &device_sync::sync_ticket, state<SyncService>("state"));
  table.slow("sync_pair_new", &device_sync::sync_pair_new, state<SyncService>("state"));
  table.async("sync_cancel_pairing", &device_sync::sync_cancel_pairing, state<SyncService>("state"));
  table.async("sync_list_devices", &device_sync::sync_list_devices, paths());
  // Both forget commands get the database pool beside the service; this one also needs the
  // device's id.
  table.async("sync_forget_device", &device_sync::sync_forget_device, state<db::Pool>("pool"), state<SyncService>("state"), arg<Str>("endpointId"));
  table.async("sync_forget", &device_sync::sync_forget, state<db::Pool>("pool"), state<SyncService>("state"));
}
// clang-format on

}  // namespace app
