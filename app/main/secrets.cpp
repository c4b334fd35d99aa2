/*
 * Stores, reads and clears secrets through libsecret's blocking calls, each made on a detached
 * thread so that the caller waits no longer than kSecretCallLimitMs. call_with_limit brings the
 * result back through a block both threads share; if none comes in time, the public calls fall
 * back to Unavailable or false. Separately, run_secret_task and wait_for_secret_tasks share one
 * counter of started work.
 */
#include "main/secrets.h"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "shell/runtime.h"

namespace tarvik::app {
namespace {

// The attribute names must match those passed to search, store and clear below; the entry with a
// null name ends the list. Being static, the schema stays valid after the return, also for a
// worker that was abandoned.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "app.tarvik.Secret",
      SECRET_SCHEMA_NONE,
      {
          {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"item", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
  };
  return &s;
}

// One call on its own thread, abandoned (and cancelled) when it outlasts the limit: a
// prompt no one answers must not hold a command for ever.
template <typename T>
std::optional<T> call_with_limit(std::function<T(GCancellable*)> call) {
  // Owned jointly by caller and worker, so a worker that finishes after the limit still writes
  // into live memory. `value` is guarded by `mutex` and stays empty until the call has ended.
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<T> value;
  };
  auto shared = std::make_shared<Shared>();
  GCancellable* cancellable = g_cancellable_new();
  g_object_ref(cancellable);  // one reference for the thread
  std::thread([shared, cancellable, call = std::move(call)] {
    T value = call(cancellable);
    g_object_unref(cancellable);
    std::lock_guard lock(shared->mutex);
    shared->value = std::move(value);
    shared->done.notify_all();
  }).detach();
  std::unique_lock lock(shared->mutex);
  bool answered = shared->done.wait_for(lock, std::chrono::milliseconds(kSecretCallLimitMs),
                                        [&] { return shared->value.has_value(); });
  std::optional<T> out;
  if (answered) out = std::move(shared->value);
  lock.unlock();
  // The worker may still be inside the call; its own reference keeps the cancellable alive after
  // the caller's is dropped below.
  if (!answered) g_cancellable_cancel(cancellable);
  g_object_unref(cancellable);
  return out;
}

struct Task {
  std::mutex mutex;
  std::condition_variable idle;
  int running = 0;
};

Task& tasks() {
  static Task t;
  return t;
}

}  // namespace

SecretLookup secret_lookup(std::string_view item) {
  // An owned copy, since the worker can outlive this function and the text `item` points to.
  std::string name(item);
  auto answer = call_with_limit<SecretLookup>([name](GCancellable* cancellable) {
    // A search rather than a plain lookup: a plain lookup answers nothing for an item in a
    // locked collection, which would read as an item that is gone.
    SecretLookup out;
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, cancellable, &error);
    if (!service) {
      if (error) g_error_free(error);
      return out;
    }
    GHashTable* attributes = secret_attributes_build(schema(), "application", "tarvik", "item", name.c_str(), nullptr);
    GList* items = secret_service_search_sync(
        service, schema(), attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), cancellable, &error);
    g_hash_table_unref(attributes);
    // Only a search that ended without an error and found nothing counts as Missing; an error
    // leaves the default, Unavailable.
    if (error) {
      g_error_free(error);
    } else if (!items) {
      out.state = SecretLookup::State::Missing;
    } else {
      auto* found = static_cast<SecretItem*>(items->data);
      // An item that is still locked after the unlock attempt gives no value, so it reads as
      // Unavailable, not as Missing.
      SecretValue* value = secret_item_get_locked(found) ? nullptr : secret_item_get_secret(found);
      const gchar* text = value ? secret_value_get_text(value) : nullptr;
      if (text) {
        out.state = SecretLookup::State::Found;
        out.value = text;
      }
      // `text` points into `value`, so the copy into out.value has to come before this release.
      if (value) secret_value_unref(value);
    }
    g_list_free_full(items, g_object_unref);
    g_object_unref(service);
    return out;
  });
  return answer.value_or(SecretLookup{});
}

bool secret_store(std::string_view item, std::string_view label, std::string_view value) {
  std::string name(item), text(label), secret(value);
  auto answer = call_with_limit<bool>([name, text, secret](GCancellable* cancellable) {
    GError* error = nullptr;
    gboolean ok =
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, text.c_str(), secret.c_str(), cancellable,
                                   &error, "application", "tarvik", "item", name.c_str(), nullptr);
    if (error) g_error_free(error);
    return ok == TRUE && !error;
  });
  return answer.value_or(false);
}

bool secret_clear(std::string_view item) {
  std::string name(item);
  auto answer = call_with_limit<bool>([name](GCancellable* cancellable) {
    GError* error = nullptr;
    // The returned boolean is false also when nothing matched, so success is judged by the absence
    // of an error.
    secret_password_clear_sync(schema(), cancellable, &error, "application", "tarvik", "item", name.c_str(), nullptr);
    bool answered = !error;
    if (error) g_error_free(error);
    return answered;
  });
  return answer.value_or(false);
}

void run_secret_task(std::function<void()> task) {
  {
    // Counted before the work is handed over, so a wait that begins right after this call cannot
    // see zero while the task is still pending.
    std::lock_guard lock(tasks().mutex);
    ++tasks().running;
  }
  shell::spawn_blocking([task = std::move(task)] {
    task();
    std::lock_guard lock(tasks().mutex);
    --tasks().running;
    tasks().idle.notify_all();
  });
}

void wait_for_secret_tasks() {
  std::unique_lock lock(tasks().mutex);
  tasks().idle.wait(lock, [] { return tasks().running == 0; });
}

}  // namespace tarvik::app
