// A value that can only be reached while its lock is held, so the lock that guards a field is
// part of the field's type. `Locked<T>` has an exclusive lock; `RwLocked<T>` a readers-writer
// lock. Neither lock is re-entrant: taking a lock the thread already holds deadlocks.
//
//   AppConfig copy = *state.config.lock();            // held for the copy only
//   { auto config = state.config.lock(); config->current_group = name; }
//   if (auto path = state.log_path.try_lock()) { ... } // skipped when busy
//
// Thread safety: lock(), try_lock(), read() and write() may be called from any thread. A guard
// belongs to the thread that took it and releases the lock when destroyed.
#pragma once

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

namespace quillory {

template <typename T>
class Locked {
 public:
  class Guard {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class Locked;
    Guard(std::unique_lock<std::mutex> lock, T* value) : lock_(std::move(lock)), value_(value) {}
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  // Waits for the lock.
  Guard lock() { return Guard(std::unique_lock<std::mutex>(mutex_), &value_); }

  // Takes the lock only when it is free at this moment.
  std::optional<Guard> try_lock() {
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return Guard(std::move(lock), &value_);
  }

 private:
  std::mutex mutex_;
  T value_{};
};

template <typename T>
class RwLocked {
 public:
  class ReadGuard {
   public:
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }

   private:
    friend class RwLocked;
    ReadGuard(std::shared_lock<std::shared_mutex> lock, const T* value)
        : lock_(std::move(lock)), value_(value) {}
    std::shared_lock<std::shared_mutex> lock_;
    const T* value_;
  };

  class WriteGuard {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class RwLocked;
    WriteGuard(std::unique_lock<std::shared_mutex> lock, T* value)
        : lock_(std::move(lock)), value_(value) {}
    std::unique_lock<std::shared_mutex> lock_;
    T* value_;
  };

  RwLocked() = default;
  explicit RwLocked(T value) : value_(std::move(value)) {}
  RwLocked(const RwLocked&) = delete;
  RwLocked& operator=(const RwLocked&) = delete;

  // Shared access; many readers at once.
  ReadGuard read() const { return ReadGuard(std::shared_lock<std::shared_mutex>(mutex_), &value_); }
  // Exclusive access.
  WriteGuard write() { return WriteGuard(std::unique_lock<std::shared_mutex>(mutex_), &value_); }

 private:
  mutable std::shared_mutex mutex_;
  T value_{};
};

}  // namespace quillory
