#include "ui/webview/single_instance.h"

#include <gio/gio.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "platform/os/folder_lock.h"
#include "platform/os/paths.h"

namespace quillory::shell {
namespace {

constexpr size_t kFolderDigestDigits = 32;

// The session bus, or null when none can be reached.
GDBusConnection* session_bus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  return bus;
}

}  // namespace

struct SingleInstance::Claim {
  GApplication* application = nullptr;
  std::optional<os::FolderLock> lock;
  std::function<void()> bring_to_front;
  int unanswered = 0;  // later starts that came before bring_to_front was set

  ~Claim() {
    if (application != nullptr) g_object_unref(application);  // leaves the bus name
  }

  static void on_activate(GApplication*, gpointer data) {
    auto* claim = static_cast<Claim*>(data);
    if (claim->bring_to_front) claim->bring_to_front();
    else ++claim->unanswered;
  }
};

std::string SingleInstance::application_id(std::string_view identifier, const std::filesystem::path& config_folder) {
  const std::string folder = os::canonical_path(config_folder).native();
  gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(folder.data()),
                                              folder.size());
  std::string id(identifier);
  id += ".f";
  id.append(digest, kFolderDigestDigits);
  g_free(digest);
  return id;
}

SingleInstance SingleInstance::claim(std::string_view identifier, const std::filesystem::path& config_folder) {
  auto claim = std::make_unique<Claim>();
  if (GDBusConnection* bus = session_bus()) {
    const std::string id = application_id(identifier, config_folder);
    GApplication* application = g_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    GError* error = nullptr;
    if (g_application_register(application, nullptr, &error)) {
      if (g_application_get_is_remote(application)) {
        g_application_activate(application);
        // The request is queued on the connection: see it sent before the process ends.
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        g_object_unref(application);
        g_object_unref(bus);
        return SingleInstance(Outcome::kHandedOver, std::move(claim));
      }
      g_signal_connect(application, "activate", G_CALLBACK(Claim::on_activate), claim.get());
      claim->application = application;
    } else {
      // The running copy did not answer on the bus; the lock below still tells.
      g_error_free(error);
      g_object_unref(application);
    }
    g_object_unref(bus);
  }
  os::OsResult<os::FolderLock> lock = os::FolderLock::try_take(config_folder);
  if (lock) {
    claim->lock.emplace(std::move(*lock));
  } else if (lock.error().errnum == EWOULDBLOCK) {
    return SingleInstance(Outcome::kAlreadyRunning, nullptr);  // the claim goes, and its bus name
  }
  return SingleInstance(Outcome::kFirst, std::move(claim));
}

SingleInstance::SingleInstance(Outcome outcome, std::unique_ptr<Claim> claim)
    : outcome_(outcome), claim_(std::move(claim)) {}
SingleInstance::SingleInstance(SingleInstance&&) noexcept = default;
SingleInstance& SingleInstance::operator=(SingleInstance&&) noexcept = default;
SingleInstance::~SingleInstance() = default;

void SingleInstance::on_later_start(std::function<void()> bring_to_front) {
  if (!claim_) return;
  claim_->bring_to_front = std::move(bring_to_front);
  if (claim_->unanswered > 0 && claim_->bring_to_front) {
    claim_->unanswered = 0;
    claim_->bring_to_front();
  }
}

}  // namespace quillory::shell
