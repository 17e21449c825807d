// The stored list of paired phones ("sync_paired_devices", with the older single-id key
// "sync_paired_peer" as a fallback that every save removes) and the commands on it.
#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "shell/json.h"
#include "shell/json_store.h"
#include "shell/settings.h"
#include "sync/service_state.h"

namespace device_sync {
namespace {

// Keeps the list of paired devices in the settings store, and a matching set of parsed ids in the
// service state. Reads turn stored JSON into records, and changes rewrite the whole list through
// one save function. The forget commands update both the stored list and the in-memory set under
// locks, then delete the matching rows of sync_state.
constexpr const char* kDevicesKey = "sync_paired_devices";
constexpr const char* kLegacyKey = "sync_paired_peer";

int64_t now_secs() {
  const std::time_t t = std::time(nullptr);
  // time() reports failure as -1, which becomes 0 here.
  return t < 0 ? 0 : static_cast<int64_t>(t);
}

// A missing key reads as 0, but a value that is present and not an integer fitting int64_t gives
// nullopt, which makes read_stored refuse the list.
std::optional<int64_t> read_time(const shell::Json& device, const char* key) {
  auto it = device.find(key);
  if (it == device.end()) return 0;
  // is_number_integer() is also true for unsigned values, so those are left to the range check
  // below: 1700000000 passes, 9223372036854775808 (INT64_MAX + 1) does not.
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<int64_t>();
  if (it->is_number_unsigned() && it->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
    return static_cast<int64_t>(it->get<uint64_t>());
  }
  return std::nullopt;
}

// All or nothing: one malformed entry rejects the whole list. An empty array is a valid list,
// distinct from nullopt.
std::optional<std::vector<PairedDevice>> read_stored(const shell::Json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<PairedDevice> out;
  for (const shell::Json& item : value) {
    if (!item.is_object()) return std::nullopt;
    PairedDevice d;
    auto id = item.find("endpointId");
    if (id == item.end() || !id->is_string()) return std::nullopt;
    d.endpoint_id = id->get<std::string>();
    // An absent label and a null one both leave the field empty; save_paired_devices writes null.
    if (auto label = item.find("label"); label != item.end() && !label->is_null()) {
      if (!label->is_string()) return std::nullopt;
      d.label = label->get<std::string>();
    }
    auto paired = read_time(item, "pairedAt");
    auto seen = read_time(item, "lastSeenAt");
    if (!paired || !seen) return std::nullopt;
    d.paired_at = *paired;
    d.last_seen_at = *seen;
    out.push_back(std::move(d));
  }
  return out;
}

std::string forget_text(const std::string& id) {
  return fmt::format("[sync] forgot device {} (watermark cleared)\n", id);
}

}  // namespace

std::vector<PairedDevice> read_paired_devices(const shell::Paths& paths) {
  std::shared_ptr<shell::JsonStore> store;
  try {
    store = shell::settings_store(paths);
  } catch (const std::exception&) {
    // A store that cannot be opened reads as no paired devices.
    return {};
  }
  std::optional<std::string> legacy;
  if (auto value = store->get(kLegacyKey); value && value->is_string()) legacy = value->get<std::string>();
  const int64_t now = now_secs();
  if (auto value = store->get(kDevicesKey)) {
    // A valid list wins even when empty, so the older key counts only if this one is absent or
    // malformed.
    if (auto devices = read_stored(*value)) return *devices;
  }
  // The older key holds no times, so both are the moment of this read until a save stores them.
  if (legacy && !legacy->empty()) return {PairedDevice{*legacy, std::nullopt, now, now}};
  return {};
}

void save_paired_devices(const shell::Paths& paths, const std::vector<PairedDevice>& devices) {
  auto store = shell::settings_store(paths);
  shell::Json list = shell::Json::array();
  for (const PairedDevice& d : devices) {
    shell::Json item = shell::Json::object();
    item["endpointId"] = d.endpoint_id;
    item["label"] = d.label ? shell::Json(*d.label) : shell::Json(nullptr);
    item["pairedAt"] = d.paired_at;
    item["lastSeenAt"] = d.last_seen_at;
    list.push_back(std::move(item));
  }
  store->set(kDevicesKey, std::move(list));
  store->remove(kLegacyKey);
  store->save();
}

// Takes no lock itself, though it reads, changes and saves the list as sync_forget_device does
// under devices_mu. A known device keeps its paired_at.
void touch_paired_device(const shell::Paths& paths, const EndpointId& id, const std::optional<std::string>& label) {
  std::vector<PairedDevice> devices = read_paired_devices(paths);
  const std::string text = transport::id_hex(id);
  const int64_t now = now_secs();
  auto it = std::find_if(devices.begin(), devices.end(), [&](const PairedDevice& d) { return d.endpoint_id == text; });
  if (it != devices.end()) {
    it->last_seen_at = now;
    // A call without a label keeps the stored one.
    if (label) it->label = label;
  } else {
    devices.push_back(PairedDevice{text, label, now, now});
  }
  save_paired_devices(paths, devices);
}

std::set<EndpointId> load_paired_set(const shell::Paths& paths) {
  std::set<EndpointId> set;
  for (const PairedDevice& d : read_paired_devices(paths)) {
    // Ids that do not parse are left out of the set but stay in the stored list.
    if (auto id = transport::parse_endpoint_id(d.endpoint_id)) set.insert(*id);
  }
  return set;
}

std::vector<PairedDevice> sync_list_devices(const shell::Paths& paths) {
  std::vector<PairedDevice> devices = read_paired_devices(paths);
  // Most recently seen first; ties keep stored order, so times 50, 90, 50 come out as 90, then the
  // two 50s as stored.
  std::stable_sort(devices.begin(), devices.end(),
                   [](const PairedDevice& a, const PairedDevice& b) { return a.last_seen_at > b.last_seen_at; });
  return devices;
}

void sync_forget_device(db::Pool& pool, SyncService& sync, const std::string& endpoint_id) {
  SyncService::State& s = *sync.state();
  {
    // Held from read to save, so another holder's change to the list cannot be overwritten.
    // paired_mu is taken inside it, here and in sync_forget; the opposite order could deadlock.
    std::lock_guard devices_lock(s.devices_mu);
    std::vector<PairedDevice> devices = read_paired_devices(s.paths);
    // Compares the text as given, so an entry whose id does not parse can still be removed.
    std::erase_if(devices, [&](const PairedDevice& d) { return d.endpoint_id == endpoint_id; });
    save_paired_devices(s.paths, devices);
    if (auto id = transport::parse_endpoint_id(endpoint_id)) {
      std::lock_guard lock(s.paired_mu);
      s.paired.erase(*id);
    }
  }
  try {
    // Runs after devices_mu is released, so waiting for a connection does not hold up work on the
    // list.
    pool.get()->cached("DELETE FROM sync_state WHERE peer_id = ?").run(endpoint_id);
  } catch (const std::exception&) {
    // The bookkeeping row is only ever cleared; a failure leaves a row nobody reads.
  }
  fmt::print(stderr, "{}", forget_text(endpoint_id));
}

void sync_forget(db::Pool& pool, SyncService& sync) {
  SyncService::State& s = *sync.state();
  {
    std::lock_guard devices_lock(s.devices_mu);
    {
      std::lock_guard lock(s.paired_mu);
      // Cleared before the save, so the set is empty even if saving throws.
      s.paired.clear();
    }
    // Writes an empty array and drops the older key, so a later read finds no device to fall back
    // to.
    save_paired_devices(s.paths, {});
  }
  try {
    pool.get()->cached("DELETE FROM sync_state").run();
  } catch (const std::exception&) {
    // As above: ignored.
  }
  fmt::print(stderr, "[sync] forgot all devices \u2014 next connection re-pairs (watermarks cleared)\n");
}

}  // namespace device_sync
