// One running copy of the program per configuration folder. Two copies on one folder would
// each keep their own idea of the configuration and the one that saved last would win; so a
// later start on a folder in use hands over to the copy that runs there and ends.
//
// On a session bus the copy that runs owns a unique application name (GIO's GApplication,
// the uniqueness GtkApplication builds on) made of the shell's identifier and the folder, so
// portable copies and other XDG_CONFIG_HOME folders each run one copy of their own; a later
// start asks it to bring its window to the front. Whether or not a bus is found, the running
// copy also holds a lock on the folder (os::FolderLock), so a later start that reaches no bus,
// or another bus, still finds the folder in use.
//
//   SingleInstance instance = SingleInstance::claim(identifier, folders.config);
//   if (instance.outcome() != SingleInstance::Outcome::kFirst) return 0;  // saying why
//   ...
//   instance.on_later_start([handle] { handle->bring_to_front(kMainWindowLabel); });
//
// Thread safety: claim and on_later_start belong to the main thread, whose default main
// context (run by gtk_main) delivers the later starts' requests.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quillory::shell {

class SingleInstance {
 public:
  enum class Outcome {
    kFirst,           // this copy runs on the folder; later starts come to it
    kHandedOver,      // a copy runs on the folder and was asked for its window
    kAlreadyRunning,  // a copy runs on the folder and no session bus leads to it
  };

  // Claims the folder (which should exist: a folder that cannot be locked is taken as free).
  static SingleInstance claim(std::string_view identifier, const std::filesystem::path& config_folder);

  // The name on the session bus for the folder: the identifier, then "f" and the first 32 hex
  // digits of the SHA-256 of the folder's canonical path.
  static std::string application_id(std::string_view identifier, const std::filesystem::path& config_folder);

  SingleInstance(SingleInstance&&) noexcept;
  SingleInstance& operator=(SingleInstance&&) noexcept;
  ~SingleInstance();

  Outcome outcome() const { return outcome_; }

  // For the first copy: runs on the main thread for each later start on the folder, at once
  // for those that came before it was set.
  void on_later_start(std::function<void()> bring_to_front);

 private:
  struct Claim;
  SingleInstance(Outcome outcome, std::unique_ptr<Claim> claim);

  Outcome outcome_;
  std::unique_ptr<Claim> claim_;
};

}  // namespace quillory::shell
